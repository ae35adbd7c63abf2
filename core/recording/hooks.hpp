#pragma once

// The user's hook commands: shell command lines run before a take starts or
// after it stopped, each in a process group of its own with a time limit and
// captured output. A failing hook is logged; it never changes the take.

#include "core/config/user_config.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::recording {

using ov::core::Hook;
using ov::core::HooksSettings;
using ov::core::HookTrigger;

// The outcome of one command.
struct HookRun {
    std::string stdout_text{};
    std::string stderr_text{};
    std::optional<std::string> error{};   // absent when ok
    bool ok = false;
    std::string status{};   // "exit code 0", "stopped by a signal", "timed out", …
};

// The enabled Linux hooks of `trigger` with a non-blank command, in list order.
std::vector<Hook> select_hooks(const std::vector<Hook>& hooks, HookTrigger trigger);

// The name the logs use: the hook's name when it has one (even empty), else its id.
std::string hook_display_name(const Hook& hook);

// What a child's LD_LIBRARY_PATH becomes when the program runs from an
// unpacked bundle at `appdir`: outer nothing leaves it as it is, inner nothing
// removes it.
std::optional<std::optional<std::string>> child_library_path(const std::optional<std::string>& appdir,
                                                             const std::optional<std::string>& library_path);

// Keeps variable `name` out of every child's environment from now on: for the
// switches the program sets for its own web engine, which must not reach a
// browser or a command it starts. Call it before any second thread exists.
void withhold_from_children(std::string name);

// The environment for a child process: ours, with the bundle's libraries
// taken out of LD_LIBRARY_PATH and the withheld variables left out. Our own
// environment is left alone.
std::vector<std::string> clean_child_env();

// Runs `command` through /bin/sh -c with ORVANE_HOOK=`trigger`; blocks until
// it ended or was stopped at the limit, plus at most 100 ms for its output.
// A stop request ends the command as the limit would.
HookRun run_hook(const std::string& command, std::string_view trigger, std::chrono::milliseconds limit,
                 std::stop_token stop = {});

// All before-start hooks side by side; returns when every one has ended.
void run_start_hook(const HooksSettings& settings);

// Starts one job that runs a hook; false when it could not start.
using HookStarter = std::function<bool(std::function<void()> run)>;

// The after-stop hooks, each as a job of its own: by default a thread of the
// process, which a stop of the process ends as the time limit would.
void start_after_stop_hooks(const HooksSettings& settings, const HookStarter& start = {});

} // namespace ov::core::recording
