#pragma once

#include "fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

using namespace std::chrono_literals;

// A program started for a test: it runs in a process group of its own and is
// stopped with the whole group (SIGTERM, then SIGKILL) when the object goes
// away. It also dies if the test process dies first, so nothing outlives a run.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv{};
        // Variables to set in the child; a nullopt value removes the variable.
        std::map<std::string, std::optional<std::string>> env{};
        // Written to the child's standard input, which is then closed; without it stdin is /dev/null.
        std::optional<std::string> stdin_data{};
        // Standard output and error go here (appended); without it they go to /dev/null.
        std::optional<std::filesystem::path> log_file{};
        // Standard output and error go to this descriptor instead, when set.
        int output_fd = -1;
        // Descriptors the child keeps under the same number.
        std::vector<int> inherit_fds{};
        std::optional<std::filesystem::path> working_dir{};
    };

    explicit ChildProcess(Options options);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;

    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }

    // True while the child has not exited (reaps it when it has).
    bool running();
    // Waits up to `timeout` for the child to exit; returns its wait status.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    // Exit code when the child exited normally, nullopt when killed or still running.
    std::optional<int> exit_code() const;

    // Asks the group to stop, and kills it when it does not within `grace`.
    void stop(std::chrono::milliseconds grace = 5s);

private:
    pid_t pid_ = -1;
    std::string name_;
    std::optional<int> status_;
};

struct RunResult {
    int exit_code = -1;   // -1 when the program was killed or timed out
    std::string output{};   // standard output and error together
};

// Runs a program to completion, for short helpers (pactl, secret-tool, sox).
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::optional<std::string>>& env = {},
                      std::chrono::milliseconds timeout = 60s);

// Where `program` lives on PATH, if anywhere.
std::optional<std::filesystem::path> find_program(const std::string& program);

// The last lines of a log file, for error messages when a fixture does not start.
std::string tail_of(const std::filesystem::path& file, std::size_t max_lines = 20);

} // namespace ov::test
