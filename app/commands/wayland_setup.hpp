#pragma once

// Giving this account its input devices on Wayland: the udev rules installed
// with the administrator's password, checked afterwards, and taken away again
// on request. Both flows block (polkit and native dialogs) and run on the
// blocking pool; what they reach of the application comes in their context.

#include "platform/system/privileged_script.hpp"
#include "webview/dialogs.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace ov::app::commands {

// The progress steps the main page follows.
inline constexpr std::string_view kSetupStepPassword = "password";
inline constexpr std::string_view kSetupStepComplete = "complete";
inline constexpr std::string_view kSetupStepError = "error";

inline constexpr std::string_view kVerificationFailed =
    "Setup completed but verification failed. Please restart your computer.";

struct WaylandSetupContext {
    bool wayland_session = false;
    bool sandboxed = false; // Flatpak or Snap: the rules are not ours to write
    // Where the earlier setup's traces are looked for; a temporary folder in tests.
    std::filesystem::path system_root = "/";
    std::function<bool()> input_access = [] { return false; };
    std::function<bool()> portal_offers_keyboard_control = [] { return false; };
    std::function<ov::platform::system::PrivilegedScriptResult(const std::string& script)> run_privileged_script =
        [](const std::string& script) { return ov::platform::system::run_privileged_script(script); };
    std::function<void(std::string_view step, std::string_view message)> progress = [](auto, auto) {};

    // One dialog at a time for the process; `hold_dialogs` keeps the others
    // waiting across the steps of a prompt, shown with `show_native_dialog`.
    std::function<std::size_t(const ov::webview::DialogRequest&)> show_dialog = last_button;
    std::function<std::size_t(const ov::webview::DialogRequest&)> show_native_dialog = last_button;
    std::function<std::unique_lock<std::mutex>()> hold_dialogs = [] { return std::unique_lock<std::mutex>(); };
    std::function<void()> show_main_window = [] {};
    std::function<bool()> main_window_loaded = [] { return true; };
    std::chrono::milliseconds page_wait{4000};
    // Empty while the hotkey service has not been set; true when monitoring restarted.
    std::function<bool()> restart_hotkey_monitoring{};

    static std::size_t last_button(const ov::webview::DialogRequest& request)
    {
        return request.buttons.empty() ? 0 : request.buttons.size() - 1;
    }
};

// The check and, when needed, the setup. `user_requested`: run whatever the
// check finds, without a prompt; otherwise only after the user accepts one.
void install_wayland_setup(const WaylandSetupContext& context, bool user_requested);

// Confirm, delete both rule files, tell how it went.
void remove_wayland_setup(const WaylandSetupContext& context);

// The short reason for the log, from how the run failed; the plain reason may
// hold pkexec's own output and stays out of the log.
std::string summarize_setup_error(const ov::platform::system::PrivilegedScriptFailure& failure);

// The error dialog's text: the request to run the commands, then the commands.
std::string setup_failure_text();

// The account has access, the earlier rule file is there and logind manages seats.
bool earlier_setup_present(const std::filesystem::path& system_root, bool access);

} // namespace ov::app::commands
