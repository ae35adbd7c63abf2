#include "hotkey/desktop/guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace ov::hotkey::desktop {

namespace {

std::string_view variable_name(std::string_view entry)
{
    return entry.substr(0, entry.find('='));
}

// posix_spawn's own resources, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

std::vector<std::string> guard_arguments(const std::vector<std::string>& unbind, const std::string& binding_text)
{
    std::vector<std::string> arguments{"sh", "-c", kGuardScript, "sh"};
    arguments.insert(arguments.end(), unbind.begin(), unbind.end());
    arguments.push_back(binding_text);
    return arguments;
}

std::vector<std::string> guard_environment(const std::vector<std::string>& overrides)
{
    const char* appdir = std::getenv("APPDIR");
    const bool from_appimage = appdir != nullptr;
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = variable_name(text);
        if (from_appimage && name == "LD_LIBRARY_PATH")
            continue;
        bool replaced = false;
        for (const auto& override_entry : overrides)
            replaced = replaced || variable_name(override_entry) == name;
        if (!replaced)
            environment.emplace_back(text);
    }
    environment.insert(environment.end(), overrides.begin(), overrides.end());
    return environment;
}

std::expected<GuardProcess, std::string> GuardProcess::start(const std::vector<std::string>& arguments,
                                                             const std::vector<std::string>& environment)
{
    int ends[2];
    // Close-on-exec on both ends: no other child may hold the write end, or
    // the guard would never see the end of its input.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(std::string(std::strerror(errno)));
    Fd read_end(ends[0]);
    Fd write_end(ends[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, read_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Our threads may block signals; the guard starts with none blocked and SIGPIPE at its default.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto argv_texts = arguments;
    auto env_texts = environment;
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawned != 0)
        return std::unexpected(std::string(std::strerror(spawned)));
    return GuardProcess(pid, std::move(write_end));
}

void GuardProcess::wait()
{
    if (pid_ <= 0)
        return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void GuardProcess::release()
{
    input_.reset();
    wait();
}

void GuardProcess::discard()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
    input_.reset();
    wait();
}

} // namespace ov::hotkey::desktop
