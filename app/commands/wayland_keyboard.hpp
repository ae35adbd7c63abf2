#pragma once

// Typing on Wayland as the main page sees it: whether the application can
// type at all, the desktop portal's keyboard grant, and a test paste into the
// application that has the focus a moment later.

#include "core/async/runtime.hpp"
#include "core/desktop/focused_app.hpp"
#include "platform/wayland/remote_desktop.hpp"

#include <nlohmann/json.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ov::app::commands {

using WaylandJson = nlohmann::ordered_json;

// Why the portal gave no keyboard session.
struct KeyboardSessionError {
    enum class Kind { Refused, TimedOut, Portal };
    Kind kind = Kind::Portal;
    std::string text{};
};

// The RemoteDesktop portal session for the keyboard: starting one shows the
// desktop's permission dialog and keeps the grant for later starts.
class KeyboardControlPortal {
public:
    virtual ~KeyboardControlPortal() = default;
    // Blocking, for as long as the dialog is open; the session is closed again at once.
    virtual std::expected<void, KeyboardSessionError> grant_keyboard_control() = 0;
};

// The desktop portal's RemoteDesktop session, opened for the dialog and the
// saved grant and closed again at once.
class RemoteDesktopKeyboardPortal final : public KeyboardControlPortal {
public:
    explicit RemoteDesktopKeyboardPortal(ov::platform::wayland::RemoteDesktopOptions options)
        : options_(std::move(options))
    {
    }
    std::expected<void, KeyboardSessionError> grant_keyboard_control() override;

private:
    ov::platform::wayland::RemoteDesktopOptions options_;
};

struct WaylandKeyboardContext {
    bool wayland_session = false;
    bool sandboxed = false;
    bool gnome = false; // the compositor detected at start-up
    std::function<bool()> input_access = [] { return false; };
    std::function<bool()> has_keyboard_control_grant = [] { return false; };
    std::function<bool()> portal_offers_keyboard_control = [] { return false; };
    std::shared_ptr<KeyboardControlPortal> portal{}; // asked only when the portal offers keyboard control
    std::function<void(std::string body)> notify = [](const std::string&) {};
};

// null (not a Wayland session, or sandboxed), true (typing works) or false.
// The checks block; run it on a blocking worker.
WaylandJson get_wayland_dependency_status(const WaylandKeyboardContext& context);

// Blocking: true when nothing needs asking or the grant was given.
bool request_keyboard_portal(const WaylandKeyboardContext& context);

struct TestPasteContext {
    bool wayland_session = false;
    std::function<bool()> recording_busy = [] { return false; }; // active or starting
    std::function<bool()> tray_usable = [] { return false; };
    std::function<void(std::string body)> notify = [](const std::string&) {};
    // Hides (tray usable) or minimises the main window; none when there is no
    // main window, false when the request failed.
    std::function<std::optional<bool>(bool hide)> move_main_window_away = [](bool) { return std::nullopt; };
    // Blocking steps, run on the runtime's blocking pool.
    std::function<std::optional<ov::core::desktop::FocusedApp>()> focused_app = [] {
        return std::optional<ov::core::desktop::FocusedApp>();
    };
    // True when the text went in.
    std::function<bool(const std::optional<ov::core::desktop::FocusedApp>& target, const std::string& text)>
        insert_text = [](const auto&, const auto&) { return false; };
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds focus_delay{1200};
};

// Types a test text into whatever has the focus after the delay; the reply object.
asio::awaitable<WaylandJson> test_wayland_paste(ov::core::async::Runtime& runtime, TestPasteContext context);

} // namespace ov::app::commands
