#pragma once

#include "platform/session.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ov::app {

struct App;

// What the start-up summary line reports.
struct StartupFacts {
    std::string channel;          // "stable" or "beta"
    std::string os_version;       // the kernel release
    bool autostart_launch = false;
    bool signed_in = false;
    bool auto_updates = false;    // the setting, and no packaging sandbox
    bool toggle_hotkey = false;
    bool sign_in_in_keyring = true;
    bool tray_unavailable = false;
    ov::platform::SessionInfo session;
    bool wayland_input_ready = false;
};

// The summary's keys in their fixed order; `waylandInput` only in Wayland sessions.
nlohmann::ordered_json startup_summary(const StartupFacts& facts);

// The summary as the one line logged, ill-formed UTF-8 replaced.
std::string startup_summary_text(const StartupFacts& facts);

// Whether the arguments (program path included) carry "--autostart".
bool launched_at_login(const std::vector<std::string>& args);

// The main-thread part of start-up: the main window and the tray icon. True
// when no usable tray exists (no tray library, no icon, or no tray host).
bool setup_tray_and_windows(const std::shared_ptr<App>& app);

// Finishes start-up once set-up is done: the main window, the summary line,
// the first showing of the window, and launch at login in line with the setting.
asio::awaitable<void> finish_startup(std::shared_ptr<App> app);

} // namespace ov::app
