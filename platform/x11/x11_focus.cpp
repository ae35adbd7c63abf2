/*
 * Reads which X11 window has the keyboard focus and brings the focus back to a given window, going
 * from a plain focus request to the window manager when that is not enough. x11_restore_focus
 * parses the handle, compares it with the current focus, then runs raise_and_focus, a settling
 * pause and, if needed, activate. Each step opens its own connection and closes it on return, so
 * the steps share nothing but the server's state. A request without an error shows only that the
 * server accepted it, so the result is judged by reading the focus again.
 */
#include "platform/x11/x11_focus.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "platform/x11/x11_connection.hpp"

#include <fmt/format.h>

#include <charconv>
#include <thread>

namespace ov::platform::x11 {
namespace {

constexpr std::string_view kActiveWindow = "_NET_ACTIVE_WINDOW";
constexpr std::uint32_t kSourceApplication = 1;

std::expected<void, std::string> raise_and_focus(xcb_window_t window)
{
    auto x11 = open_x11_connection();
    if (!x11)
        return std::unexpected(std::move(x11.error().text));
    xcb_connection_t* connection = x11->connection.get();
    // A window manager may refuse the restack; the focus request below is what counts.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    // The checked form lets xcb_request_check below send the request and wait for the verdict. If
    // the window later stops being viewable, the focus reverts to PointerRoot, which
    // x11_input_focus reports as no window.
    const auto cookie = xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    // xcb_request_check gives null on success but also on a broken connection, so the connection
    // has to be tested as well.
    if (error || xcb_connection_has_error(connection))
        return std::unexpected(x11_reply_error(connection, "SetInputFocus", error.get()).text);
    return {};
}

std::expected<void, std::string> ask_window_manager(xcb_window_t window)
{
    auto x11 = open_x11_connection();
    if (!x11)
        return std::unexpected(std::move(x11.error().text));
    xcb_connection_t* connection = x11->connection.get();
    const std::string_view names[] = {kActiveWindow};
    auto atoms = intern_atoms(connection, names);
    if (!atoms)
        return std::unexpected(std::move(atoms.error().text));
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return std::unexpected(x11_protocol_error("the X server has no screen").text);

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atoms->front();
    message.data.data32[0] = kSourceApplication;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE; // no window is said to be active now
    // The event goes to the root window with the substructure masks, because that is where a
    // window manager listens; the window to activate is named inside the message. xcb_send_event
    // reads 32 bytes, the size of this struct. No error here means that the event was sent, not
    // that a window manager acted on it.
    const auto cookie = xcb_send_event_checked(
        connection, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&message));
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    if (error || xcb_connection_has_error(connection))
        return std::unexpected(x11_reply_error(connection, "SendEvent", error.get()).text);
    return {};
}

// Waits for the focus to settle, then reads it.
std::expected<std::optional<xcb_window_t>, std::string> settled_focus()
{
    // A window manager may act after the server has confirmed the request, so an immediate read
    // could still show the old focus.
    std::this_thread::sleep_for(kFocusSettle);
    auto focus = x11_input_focus();
    if (!focus)
        return std::unexpected(std::move(focus.error().text));
    return *focus;
}

std::expected<void, std::string> activate(xcb_window_t window)
{
    if (auto asked = ask_window_manager(window); !asked)
        return asked;
    auto focus = settled_focus();
    if (!focus)
        return std::unexpected(std::move(focus.error()));
    // An empty focus never equals a window, so None and PointerRoot end in the error below as "got
    // none".
    if (*focus == window)
        return {};
    return std::unexpected(fmt::format("[Linux] Failed to restore focus (expected {}, got {})", window,
                                       *focus ? fmt::format("{}", **focus) : std::string("none")));
}

} // namespace

std::expected<std::optional<xcb_window_t>, X11Error> x11_input_focus()
{
    auto x11 = open_x11_connection();
    if (!x11)
        return std::unexpected(std::move(x11.error()));
    xcb_connection_t* connection = x11->connection.get();
    xcb_generic_error_t* raw_error = nullptr;
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(x11_reply_error(connection, "GetInputFocus", error.get()));
    if (reply->focus == XCB_INPUT_FOCUS_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return std::nullopt;
    return reply->focus;
}

std::optional<std::string> x11_focused_window()
{
    auto focus = x11_input_focus();
    if (!focus) {
        ov::log::get("ov_platform::linux::x11_backend")
            ->warn("[X11] Could not identify the focused window ({}) [{}]",
                   focus.error().kind == X11ErrorKind::NoDisplay ? "no display" : "no reply", ov::Code::Plt05);
        return std::nullopt;
    }
    if (!*focus)
        return std::nullopt;
    return std::to_string(**focus);
}

std::optional<std::uint32_t> parse_window_handle(std::string_view handle)
{
    const std::string trimmed = ov::text::trim_unicode_space(handle);
    std::string_view digits = trimmed;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9')
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: "4294967296" fails as out of range, while "12x" parses as 12 but
    // stops before the end. " +4194311 " passes as 4194311.
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::expected<void, std::string> x11_restore_focus(std::string_view handle, bool force_activate)
{
    const auto window = parse_window_handle(handle);
    if (!window)
        return std::unexpected(fmt::format("[Linux X11] Invalid window ID: {}", handle));
    auto focus = x11_input_focus();
    if (!focus)
        return std::unexpected(std::move(focus.error().text));
    // Without force nothing is sent when the window already has the focus; with force the window
    // manager is asked even then.
    if (*focus == *window)
        return force_activate ? activate(*window) : std::expected<void, std::string>{};

    if (auto focused = raise_and_focus(*window); !focused)
        return focused;
    auto settled = settled_focus();
    if (!settled)
        return std::unexpected(std::move(settled.error()));
    if (!force_activate && *settled == *window)
        return {};
    // Reached when forced or when the plain request did not hold. activate waits and checks once
    // more, so this path sleeps twice, 200 ms in all.
    return activate(*window);
}

} // namespace ov::platform::x11
