#include "app/commands/wayland_keyboard.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/text/timestamp.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <mutex>

namespace ov::app::commands {

namespace {

const std::shared_ptr<ov::log::Logger>& keyboard_log()
{
    static const auto log = ov::log::get("orvane_lib::wayland_setup::linux");
    return log;
}

WaylandJson paste_reply(bool success, const char* key, const char* value)
{
    WaylandJson reply;
    reply["success"] = success;
    reply[key] = value;
    return reply;
}

} // namespace

std::expected<void, KeyboardSessionError> RemoteDesktopKeyboardPortal::grant_keyboard_control()
{
    using Kind = ov::platform::wayland::RemoteDesktopError::Kind;
    auto session = ov::platform::wayland::remote_desktop_session(options_);
    if (session)
        return {};
    const auto kind = session.error().kind == Kind::Denied     ? KeyboardSessionError::Kind::Refused
                      : session.error().kind == Kind::TimedOut ? KeyboardSessionError::Kind::TimedOut
                                                               : KeyboardSessionError::Kind::Portal;
    return std::unexpected(KeyboardSessionError{.kind = kind, .text = session.error().text()});
}

WaylandJson get_wayland_dependency_status(const WaylandKeyboardContext& context)
{
    if (!context.wayland_session || context.sandboxed)
        return nullptr;
    return context.input_access() || context.portal_offers_keyboard_control();
}

bool request_keyboard_portal(const WaylandKeyboardContext& context)
{
    if (!context.wayland_session || context.input_access() || context.has_keyboard_control_grant() ||
        !context.portal_offers_keyboard_control())
        return true;
    context.notify(context.gnome ? "To let Orvane type for you, turn on Allow Remote Interaction, then click Share."
                                 : "To let Orvane type for you, allow keyboard control in the dialog that opens.");
    const auto granted = context.portal->grant_keyboard_control();
    if (granted) {
        keyboard_log()->info("Keyboard control allowed through the desktop portal");
        return true;
    }
    if (granted.error().kind == KeyboardSessionError::Kind::Refused) {
        keyboard_log()->info("Keyboard control not allowed in the desktop dialog");
        context.notify("Keyboard control was not allowed. Orvane will ask again the next time it types.");
        return false;
    }
    keyboard_log()->warn("Keyboard control could not be requested ({}) [{}]", granted.error().text, ov::Code::Wl08);
    return false;
}

asio::awaitable<WaylandJson> test_wayland_paste(ov::core::async::Runtime& runtime, TestPasteContext context)
{
    if (!context.wayland_session)
        co_return paste_reply(false, "error", "Not running in a Wayland session.");
    if (context.recording_busy())
        co_return paste_reply(false, "error", "Cannot run test paste while recording.");
    const std::string text = "Orvane test paste (" + ov::text::utc_timestamp(context.now()) + ")";
    const bool hide = context.tray_usable();
    context.notify("Test paste will run in ~1.2s. Focus the target app now.");
    // Out of the way, so that the user can focus another application; a hidden
    // window needs the tray to come back.
    auto move = [move_away = context.move_main_window_away, hide] { return move_away(hide); };
    if (const auto moved = co_await runtime.spawn_blocking(move); moved && !*moved)
        ov::log::get("orvane_lib::wayland_setup")
            ->warn("Test paste: could not move the main window out of the way [{}]", ov::Code::Wl02);

    asio::steady_timer timer(co_await asio::this_coro::executor, context.focus_delay);
    co_await timer.async_wait(asio::use_awaitable);

    auto focused = context.focused_app;
    const auto target = co_await runtime.spawn_blocking(focused);
    auto insert = [insert_text = context.insert_text, target, text] { return insert_text(target, text); };
    const bool inserted = co_await runtime.spawn_blocking(insert);
    context.notify(inserted ? "Test paste sent." : "Test paste failed. Check logs and Wayland setup.");
    co_return inserted ? paste_reply(true, "disposition", "inserted")
                       : paste_reply(false, "error", "Paste attempt failed");
}

} // namespace ov::app::commands
