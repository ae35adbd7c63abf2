#pragma once

// The guard of one compositor binding: a shell that waits on a pipe from us
// and, once the pipe closes (we let go, or this process ended in any way, a
// crash included), replaces itself with the compositor's unbind command. The
// binding text reaches that command as an argument, never inside the script.

#include "core/base/fd.hpp"

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace ov::hotkey::desktop {

inline constexpr const char* kGuardScript = "trap '' HUP INT TERM; read _; exec \"$@\"";

// The argument vector of a guard: sh -c <script> sh <unbind...> <binding text>.
std::vector<std::string> guard_arguments(const std::vector<std::string>& unbind, const std::string& binding_text);

// The guard's environment: ours, without LD_LIBRARY_PATH when we run from an
// AppImage (APPDIR set), with `overrides` ("NAME=value") in place of ours.
std::vector<std::string> guard_environment(const std::vector<std::string>& overrides);

class GuardProcess {
public:
    // Starts `sh` from the search path with standard input a pipe from us and
    // the other two on the null device; the error text when it cannot start.
    static std::expected<GuardProcess, std::string> start(const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment);

    GuardProcess(GuardProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_))
    {
    }
    GuardProcess& operator=(GuardProcess&&) = delete;
    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;
    // Closes the pipe without waiting: the guard goes on to unbind.
    ~GuardProcess() = default;

    pid_t pid() const { return pid_; }

    // Closes the pipe and waits until the unbind command has finished.
    void release();
    // For a binding that was never made: kills the guard before it can unbind.
    void discard();

private:
    GuardProcess(pid_t pid, Fd input) : pid_(pid), input_(std::move(input)) {}
    void wait();

    pid_t pid_ = -1;
    Fd input_;
};

} // namespace ov::hotkey::desktop
