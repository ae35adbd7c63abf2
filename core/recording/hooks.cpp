/*
 * Picks the enabled Linux hooks of a trigger and runs each command through /bin/sh with a time
 * limit, logging those that fail. run_hook prepares a cleaned environment, starts the shell in a
 * process group of its own, leaves its output pipes to worker threads, polls for its end and then
 * joins status and text into one result. Hooks before a recording hold the caller until all have
 * ended, while those after it are handed to a starter or to the process workers. The list of
 * withheld variables has no lock, so it must be complete before the first hook runs.
 */
#include "core/recording/hooks.hpp"
#include "core/base/error.hpp"

#include "core/async/workers.hpp"
#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ov::core::recording {

namespace {

const auto& hooks_log()
{
    static const auto log = ov::log::get("ov_core::hooks");
    return log;
}

// The command sees this text as the value of ORVANE_HOOK.
std::string_view trigger_text(HookTrigger trigger)
{
    return trigger == HookTrigger::BeforeStart ? "beforeStart" : "afterStop";
}

// True when `entry` is `root` or lies below it, compared by whole path components.
bool under(const std::filesystem::path& entry, const std::filesystem::path& root)
{
    // With root "/opt/app", "/opt/app/lib" lies below it but "/opt/app2" does not, since "app2" is
    // compared as a whole. The file system is not asked.
    auto e = entry.begin();
    for (const auto& part : root) {
        if (part.empty())
            continue;   // a trailing slash
        while (e != entry.end() && e->empty())
            ++e;
        if (e == entry.end() || *e != part)
            return false;
        ++e;
    }
    return true;
}

// The two output streams of a child, read by threads of their own: a reader
// blocked on a pipe some background process keeps open cannot hold the run up.
struct Output {
    std::mutex mutex;
    std::condition_variable arrived;
    // Index 0 is standard output, 1 standard error. No value means that the reader has not
    // finished; an empty string means that it finished without text.
    std::optional<std::string> streams[2];
};

// How long a reader waits on its pipe before it looks whether the process is ending.
constexpr int kReaderPollMs = 200;

// Owns the descriptor and closes it at the end. The shared pointer keeps the output alive when
// run_hook has stopped waiting and returned before this reader is done.
void read_to_end(int fd, std::shared_ptr<Output> output, int which, std::stop_token stop)
{
    std::string text;
    char buffer[4096];
    while (!stop.stop_requested()) {
        pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
        // The timeout lets a stop request be noticed even when the pipe stays silent; a blocking
        // read could wait for as long as some process holds the other end.
        const int polled = ::poll(&ready, 1, kReaderPollMs);
        if (polled == 0 || (polled < 0 && errno == EINTR))
            continue;
        if (polled < 0)
            break;
        // Once the writers are gone, poll reports the pipe as ready and read returns 0, which ends
        // the loop.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(fd);
    {
        std::lock_guard lock(output->mutex);
        // The text is handed over once, when reading ends, so run_hook never sees half of it.
        output->streams[which] = std::move(text);
    }
    output->arrived.notify_all();
}

// Without a reader thread the stream counts as empty, so the run does not wait for it.
void read_to_end_refused(int fd, const std::shared_ptr<Output>& output, int which)
{
    ::close(fd);
    {
        std::lock_guard lock(output->mutex);
        output->streams[which] = std::string();
    }
    output->arrived.notify_all();
}

// Closes whatever ends it still holds, which covers each early return. An end that is closed or
// handed over must be set to -1, or it would be closed twice and could hit a descriptor reused by
// another thread.
struct Pipe {
    int read = -1, write = -1;
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

// Takes the error as a number because posix_spawn returns it, while pipe2 leaves it in errno.
HookRun could_not_start(int error)
{
    return {.error = fmt::format("Failed to start hook: {}", std::strerror(error)), .status = "could not start"};
}

void run_logged(const std::string& command, std::string_view trigger, std::chrono::milliseconds limit,
                const std::string& name, std::string_view what, ov::Code code, std::stop_token stop = {})
{
    const auto run = run_hook(command, trigger, limit, std::move(stop));
    // Only the short status is logged; the full error text, with the command and its error output,
    // is not.
    if (!run.ok)
        hooks_log()->error("{}-recording hook \"{}\" failed ({}) [{}]", what, name, run.status, code);
}

} // namespace

std::vector<Hook> select_hooks(const std::vector<Hook>& hooks, HookTrigger trigger)
{
    std::vector<Hook> chosen;
    for (const auto& hook : hooks)
        if (hook.enabled && hook.os == ov::core::HookOs::Linux && hook.trigger == trigger &&
            !ov::text::trim_unicode_space(hook.command).empty())
            chosen.push_back(hook);
    return chosen;
}

std::string hook_display_name(const Hook& hook)
{
    // The id steps in only for a missing name; an empty name is used as it is.
    return hook.name.value_or(hook.id);
}

// The result has two levels: no outer value means leave the variable alone, an outer value without
// an inner one means remove it, and a text replaces it. With appdir "/tmp/app",
// "/tmp/app/lib:/usr/lib" becomes "/usr/lib", while "/tmp/app/lib" alone leads to removal.
std::optional<std::optional<std::string>> child_library_path(const std::optional<std::string>& appdir,
                                                             const std::optional<std::string>& library_path)
{
    if (!appdir || !library_path || appdir->empty() || !ov::text::is_valid_utf8(*appdir) ||
        !ov::text::is_valid_utf8(*library_path))
        return std::nullopt;
    const std::filesystem::path root(*appdir);
    std::string kept;
    std::string_view rest = *library_path;
    for (;;) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // Empty entries, as in "/a::/b", are dropped as well, and the order of the others is kept.
        if (!entry.empty() && !under(std::filesystem::path(entry), root))
            kept += (kept.empty() ? "" : ":") + std::string(entry);
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    if (kept.empty())
        return std::optional<std::string>{};
    return std::optional<std::string>(std::move(kept));
}

namespace {

// Written at start-up only, before the threads that start children exist.
std::vector<std::string>& withheld_variables()
{
    static std::vector<std::string> names;
    return names;
}

bool withheld(std::string_view entry)
{
    // Compares the whole name before "=", so withholding "FOO" lets "FOOBAR=1" through.
    const auto name = entry.substr(0, entry.find('='));
    return std::ranges::find(withheld_variables(), name) != withheld_variables().end();
}

} // namespace

void withhold_from_children(std::string name)
{
    if (std::ranges::find(withheld_variables(), name) == withheld_variables().end())
        withheld_variables().push_back(std::move(name));
}

std::vector<std::string> clean_child_env()
{
    auto read = [](const char* name) -> std::optional<std::string> {
        const char* value = ::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto library_path = child_library_path(read("APPDIR"), read("LD_LIBRARY_PATH"));
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // The inherited library path is skipped only when a decision about it was made; otherwise
        // it passes through unchanged.
        if ((library_path && std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) || withheld(*e))
            continue;
        env.emplace_back(*e);
    }
    // Both levels must hold a value, since an outer one alone means the variable stays out.
    if (library_path && *library_path)
        env.push_back("LD_LIBRARY_PATH=" + **library_path);
    return env;
}

HookRun run_hook(const std::string& command, std::string_view trigger, std::chrono::milliseconds limit,
                 std::stop_token stop)
{
    auto env = clean_child_env();
    // An inherited value goes first, so that the command finds exactly one entry, with the current
    // trigger.
    std::erase_if(env, [](const std::string& e) { return e.starts_with("ORVANE_HOOK="); });
    env.push_back(fmt::format("ORVANE_HOOK={}", trigger));
    // These pointers lead into the strings of env, which must not change or go away before the
    // spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Pipe out, err;
    int fds[2];
    // O_CLOEXEC keeps children started by other threads from inheriting a write end, which would
    // delay the end of the stream. The copies made by dup2 lose the flag, so this command keeps
    // its own output. The parent closes its write ends after the spawn for the same reason.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return could_not_start(errno);
    out.read = fds[0], out.write = fds[1];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return could_not_start(errno);
    err.read = fds[0], err.write = fds[1];

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its input gets end of file at once instead of waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    posix_spawnattr_init(&attributes);
    // With a group of its own, a signal to -pid also reaches what the shell started, without
    // touching this application.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);   // a group of its own, led by the shell

    std::string shell = "/bin/sh", dash_c = "-c", line = command;
    char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return could_not_start(spawned);
    ::close(std::exchange(out.write, -1));
    ::close(std::exchange(err.write, -1));

    auto output = std::make_shared<Output>();
    auto& workers = ov::core::async::process_workers();
    for (const int which : {0, 1}) {
        // Ownership passes to the reader, or to the fallback when no thread starts; the -1 left
        // behind keeps the Pipe from closing it again.
        const int fd = std::exchange(which == 0 ? out.read : err.read, -1);
        if (!workers.start("ov-hook-output",
                           [fd, output, which](std::stop_token stop) { read_to_end(fd, output, which, stop); }))
            read_to_end_refused(fd, output, which);
    }

    using Clock = std::chrono::steady_clock;
    // A limit beyond a day is as good as none and keeps the deadline from overflowing.
    const auto deadline = Clock::now() + std::min<std::chrono::milliseconds>(limit, std::chrono::hours(24));
    // Stays empty after a timeout or a failed wait, which is how these are told from a real exit
    // below.
    std::optional<int> status;
    bool timed_out = false;
    for (;;) {
        int raw = 0;
        // WNOHANG returns 0 while the command runs, so the loop can also watch the deadline and
        // the stop request.
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            status = raw;
            break;
        }
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            break;   // lost track of it; the command is left running
        // The group gets SIGTERM, which its members can handle, and the shell also gets SIGKILL,
        // so that the blocking wait below ends and reaps it. With a limit of zero, a command still
        // running at the first look ends up here.
        if (Clock::now() >= deadline || stop.stop_requested()) {
            ::kill(-pid, SIGTERM);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            // A stop request wins over a timeout that falls together with it, and keeps the raw
            // status.
            if (stop.stop_requested())
                status = raw;
            else
                timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    HookRun run;
    {
        std::unique_lock lock(output->mutex);
        // A background process can hold the pipes open after the shell has ended, so this wait is
        // bounded. With a 5 s limit and a shell that ends after 1 s, it lasts at most about 4.1 s
        // more; after a timeout, only 100 ms. The condition also covers readers that finished
        // before the wait began.
        output->arrived.wait_until(lock, std::max(Clock::now(), deadline) + std::chrono::milliseconds(100),
                                   [&] { return output->streams[0] && output->streams[1]; });
        // A stream whose reader is still busy counts as empty.
        run.stdout_text = ov::text::to_valid_utf8(output->streams[0].value_or(""));
        run.stderr_text = ov::text::to_valid_utf8(output->streams[1].value_or(""));
    }
    // Only a normal exit with code 0 is a success; a signal, a timeout or a lost process is not.
    run.ok = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    if (!run.ok)
        run.error = fmt::format("Command failed: {}\n{}", command, run.stderr_text);
    if (status)
        run.status = WIFSIGNALED(*status) ? "stopped by a signal" : fmt::format("exit code {}", WEXITSTATUS(*status));
    else
        run.status = timed_out ? "timed out" : "lost track of the process";
    return run;
}

void run_start_hook(const HooksSettings& settings)
{
    const auto limit = std::chrono::milliseconds(settings.timeoutMs);
    // Each hook has its own thread, and the jthreads join when this vector is destroyed on return.
    // The caller therefore waits for about the slowest hook, not for the sum: three hooks that
    // each use up a 5 s limit take about 5 s, not 15.
    std::vector<std::jthread> runs;
    for (const auto& hook : select_hooks(settings.hooks, HookTrigger::BeforeStart))
        runs.emplace_back([hook, limit] {
            run_logged(ov::text::trim_unicode_space(hook.command), trigger_text(HookTrigger::BeforeStart), limit,
                       hook_display_name(hook), "Before", ov::Code::Hook01);
        });
}

void start_after_stop_hooks(const HooksSettings& settings, const HookStarter& start)
{
    const auto limit = std::chrono::milliseconds(settings.timeoutMs);
    for (const auto& hook : select_hooks(settings.hooks, HookTrigger::AfterStop)) {
        auto command = ov::text::trim_unicode_space(hook.command);
        auto name = hook_display_name(hook);
        if (start) {
            // The values are captured by copy because the task may run after this loop has moved
            // on. On this path no stop token is passed, so only the limit can cut the command
            // short.
            start([command, name, limit] {
                run_logged(command, trigger_text(HookTrigger::AfterStop), limit, name, "After", ov::Code::Hook02);
            });
            continue;
        }
        // The worker's stop token goes on to run_hook, so a stop request ends a running command
        // before its limit.
        ov::core::async::process_workers().start(
            "ov-hook", [command = std::move(command), name = std::move(name), limit](std::stop_token stop) {
                run_logged(command, trigger_text(HookTrigger::AfterStop), limit, name, "After", ov::Code::Hook02,
                           std::move(stop));
            });
    }
}

} // namespace ov::core::recording
