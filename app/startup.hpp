#pragma once

#include "app/host/sandbox.hpp"
#include "core/async/one_shot.hpp"
#include "core/async/runtime.hpp"
#include "platform/session.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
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

// The steps of the start-up task (AppRoot::start) that belong to no one subsystem, in its order.

// The desktop entries' index, refreshed a little after start.
void refresh_desktop_entries_soon(ov::core::async::Runtime& runtime);

// Toolkits publish their widget trees only once accessibility is switched on;
// the request goes out at once and nothing waits for the answer, so the step
// takes no blocking thread (a new one would wait on the loader's lock while a
// library loads) ahead of the main thread's work.
void switch_on_accessibility();

// The main-thread part of start-up: the main window and the tray icon. True
// when no usable tray exists (no tray library, no icon, or no tray host).
bool setup_tray_and_windows(const std::shared_ptr<App>& app);

// Has the main thread make the window and the tray, then start the hotkeys and
// prepare the indicator; answers whether no usable tray exists.
ov::core::async::OneShot<bool>::Receiver start_desktop_on_main_thread(const std::shared_ptr<App>& app,
                                                                      std::function<void()> start_hotkeys);

// The saved sign-in gets a bounded time to come back; it finishes in the background otherwise.
asio::awaitable<void> wait_for_saved_sign_in(App& app);

// The one start-up summary line.
void log_startup_summary(const App& app, bool at_login, host::SandboxKind sandbox, bool tray_unavailable);

// The main window at the end of start-up: shown when asked for by
// ORVANE_FORCE_SHOW, or when no tray could bring it back on a start that was
// not a launch at login.
void show_main_window_at_start(const std::shared_ptr<App>& app, bool at_login, bool tray_unavailable);

} // namespace ov::app
