/*
 * Starts a program in a process group of its own, wires up its standard streams and signals the
 * whole group when the owner is done with it. The constructor prepares whatever allocates memory,
 * forks, and then waits to learn whether exec worked. After that running() is the one place that
 * reaps the child; wait_for_exit() polls it and stop() builds on both. The reaped status outlives
 * stop(), which clears only pid_, so exit_code() still answers afterwards. run_program() joins
 * these steps into one call with a deadline.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace ov::test {

namespace fs = std::filesystem;

Pipe make_pipe()
{
    int fds[2];
    // Close-on-exec is set as the pipe is created, so a child forked by another thread cannot
    // inherit it in between.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

namespace {

// Applies the overrides to this process's environment: a value sets the key, nullopt removes it.
// Of duplicate entries the first is kept, and entries without '=' are dropped.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& overrides)
{
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view line(*entry);
        auto eq = line.find('=');
        if (eq != std::string_view::npos)
            merged.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    for (const auto& [key, value] : overrides) {
        if (value)
            merged[key] = *value;
        else
            merged.erase(key);
    }
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [key, value] : merged)
        out.push_back(key + "=" + value);
    return out;
}

// A name with a slash is returned unchecked, so a bad path shows up only when exec fails.
// Otherwise the first executable match wins and empty entries are skipped: "/usr/bin::/bin" tries
// two directories.
std::optional<fs::path> find_in_path(const std::string& program, const std::string& path_var)
{
    if (program.find('/') != std::string::npos)
        return fs::path(program);
    std::string_view rest(path_var);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (dir.empty())
            continue;
        fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The pointers lead into `strings`, which must outlive them unchanged. The closing null is what
// exec needs to find the end.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

[[noreturn]] void child_fail(int report_fd, int err)
{
    // Tells the parent why exec did not happen; write() is safe after fork.
    [[maybe_unused]] auto n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

} // namespace

std::optional<fs::path> find_program(const std::string& program)
{
    const char* path = ::getenv("PATH");
    return find_in_path(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

ChildProcess::ChildProcess(Options options)
{
    if (options.argv.empty())
        throw std::invalid_argument("ChildProcess: empty argv");
    name_ = fs::path(options.argv.front()).filename().string();

    auto env_strings = child_environment(options.env);
    // The search uses the PATH that the child will get, overrides included; this default serves
    // when it has none.
    std::string child_path = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& e : env_strings)
        if (e.starts_with("PATH="))
            child_path = e.substr(5);
    auto program = find_in_path(options.argv.front(), child_path);
    if (!program)
        throw std::runtime_error("program not found on PATH: " + options.argv.front());
    std::string program_path = program->string();

    // Built before the fork, because allocating memory in the child is not async-signal-safe.
    auto argv = c_strings(options.argv);
    auto envp = c_strings(env_strings);

    Fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    Fd log;
    if (options.output_fd < 0 && options.log_file) {
        log = Fd(::open(options.log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (!log)
            throw std::system_error(errno, std::generic_category(), "open " + options.log_file->string());
    }
    // An explicit descriptor wins over the log file, and /dev/null takes the output when neither
    // is given.
    const int out_fd = options.output_fd >= 0 ? options.output_fd : log ? log.get() : devnull.get();

    std::optional<Pipe> input;
    if (options.stdin_data)
        input = make_pipe();
    // Both ends close on exec: success gives the parent end-of-file with no data, failure sends
    // errno first.
    Pipe exec_report = make_pipe();
    std::string working_dir = options.working_dir ? options.working_dir->string() : std::string{};
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after it was set. One that died earlier
        // shows up as a changed parent pid.
        if (::getppid() != parent)
            ::_exit(127);
        // The signal mask survives exec, so an inherited block on SIGTERM would keep stop() from
        // ending the program gently.
        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        const int in_fd = input ? input->read.get() : devnull.get();
        if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(out_fd, STDERR_FILENO) < 0)
            child_fail(exec_report.write.get(), errno);
        // Clears close-on-exec, so the listed descriptors stay open in the program under the same
        // numbers.
        for (int fd : options.inherit_fds)
            if (::fcntl(fd, F_SETFD, 0) != 0)
                child_fail(exec_report.write.get(), errno);
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
            child_fail(exec_report.write.get(), errno);
        ::execve(program_path.c_str(), argv.data(), envp.data());
        child_fail(exec_report.write.get(), errno);
    }

    ::setpgid(pid, pid); // both sides set it, so the group exists whoever runs first
    pid_ = pid;
    // As long as the parent held this end too, the read below would never see end-of-file.
    exec_report.write.reset();
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(exec_report.read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof child_errno) {
        // Reaped here because the destructor does not run for an object whose constructor throws.
        wait_for_exit(5s);
        pid_ = -1;
        throw std::system_error(child_errno, std::generic_category(), "exec " + program_path);
    }

    // The write end closes when `input` goes out of scope with the constructor, and that is the
    // child's end of input.
    if (input) {
        input->read.reset();
        const std::string& data = *options.stdin_data;
        std::size_t written = 0;
        while (written < data.size()) {
            ssize_t n = ::write(input->write.get(), data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // the child closed its input; that is its business
            written += static_cast<std::size_t>(n);
        }
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

// The source is left with pid -1, which turns its stop() into a no-op, so a single object owns the
// group.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), name_(std::move(other.name_)), status_(std::exchange(other.status_, {}))
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far would otherwise lose its owner.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        name_ = std::move(other.name_);
        status_ = std::exchange(other.status_, {});
    }
    return *this;
}

bool ChildProcess::running()
{
    if (pid_ < 0 || status_)
        return false;
    int status = 0;
    // Returns 0 while the child runs. The saved status prevents a second wait on a pid that the
    // system may have given away.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        status_ = status;
        return false;
    }
    return r == 0;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the clock, so a timeout of 0 still reaps one that has already
    // ended.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
    // This is the raw wait status: exit code 3 arrives as 768 and exit_code() decodes it.
    return status_;
}

std::optional<int> ChildProcess::exit_code() const
{
    if (status_ && WIFEXITED(*status_))
        return WEXITSTATUS(*status_);
    return std::nullopt;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ < 0)
        return;
    // Signal the whole group even when the leader is gone: its helpers may linger.
    ::kill(-pid_, SIGTERM);
    // The wait covers the leader alone, so the group gets a SIGKILL below even when the leader
    // left in time.
    if (!wait_for_exit(grace)) {
        ::kill(-pid_, SIGKILL);
        wait_for_exit(5s);
    }
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env,
                      std::chrono::milliseconds timeout)
{
    Pipe output = make_pipe();
    ChildProcess::Options options{.argv = argv, .env = env, .output_fd = output.write.get()};
    ChildProcess child(std::move(options));
    // With the parent's copy closed, end-of-file arrives once the child and its helpers have
    // closed theirs.
    output.write.reset();

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        // Worked out anew in each round, so steady output cannot stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            break;
        pollfd pfd{output.read.get(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = ::read(output.read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // EOF: every writer is gone
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    // Output can end before the child does, or a helper can hold the pipe open after the child has
    // exited. Either way the status is collected here.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    child.wait_for_exit(std::max(left, 0ms));
    child.stop(1s);
    // A child ended by a signal, as after a timeout, has no exit code and gives -1.
    result.exit_code = child.exit_code().value_or(-1);
    return result;
}

// Keeps a sliding window of lines: with a limit of 2, the lines a, b, c leave b and c. A file that
// cannot be opened gives an empty string, and a last line without a newline gains one.
std::string tail_of(const fs::path& file, std::size_t max_lines)
{
    std::ifstream in(file);
    std::deque<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
        if (lines.size() > max_lines)
            lines.pop_front();
    }
    std::string out;
    for (const auto& line : lines)
        out += line + '\n';
    return out;
}

} // namespace ov::test
