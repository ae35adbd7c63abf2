/*
 * Opens connections to the X server, interns atoms, creates the window that selections work with,
 * and words the errors of all three. A caller opens a connection first and passes its raw handle
 * to the other functions. A failed connect is reported as NoDisplay, later failures as Protocol.
 * The request helpers word a failure from the error packet alone, while the reply helpers also
 * consult the connection's state when no packet came.
 */
#include "platform/x11/x11_connection.hpp"

#include <fmt/format.h>

#include <optional>

namespace ov::platform::x11 {

namespace {

std::string_view describe_connection_error(int code)
{
    switch (code) {
    case XCB_CONN_ERROR: return "the connection to the X server failed or was closed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension the client needs is missing";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name is missing or invalid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "passing a file descriptor failed";
    default: return "unknown connection error";
    }
}

} // namespace

X11Error x11_protocol_error(std::string_view what)
{
    return {X11ErrorKind::Protocol, fmt::format("[Linux X11] {}", what)};
}

std::string x11_request_failure(std::string_view request, const xcb_generic_error_t* error)
{
    if (!error)
        return fmt::format("{} could not be sent", request);
    // A BadWindow answer, for example, has code 3 and reads "CreateWindow failed with X error 3".
    return fmt::format("{} failed with X error {}", request, static_cast<int>(error->error_code));
}

std::string x11_reply_failure(xcb_connection_t* connection, std::string_view request, const xcb_generic_error_t* error)
{
    // XCB returns neither reply nor error when the connection breaks, so the reason has to come
    // from the connection itself.
    if (!error) {
        const int code = xcb_connection_has_error(connection);
        return fmt::format("{} got no reply: {}", request, code ? describe_connection_error(code) : "no reply");
    }
    return x11_request_failure(request, error);
}

std::string_view x11_connection_failure(int code)
{
    return describe_connection_error(code);
}

X11Error x11_request_error(std::string_view request, const xcb_generic_error_t* error)
{
    return x11_protocol_error(x11_request_failure(request, error));
}

X11Error x11_reply_error(xcb_connection_t* connection, std::string_view request, const xcb_generic_error_t* error)
{
    return x11_protocol_error(x11_reply_failure(connection, request, error));
}

std::expected<X11Connection, X11Error> open_x11_connection()
{
    int screen = 0;
    // A null name means the display in the DISPLAY variable. `xcb_connect` returns an object even
    // on failure, so the error state has to be tested, not the pointer.
    XcbConnection connection(xcb_connect(nullptr, &screen));
    if (const int code = xcb_connection_has_error(connection.get()))
        return std::unexpected(X11Error{X11ErrorKind::NoDisplay, fmt::format("[Linux X11] Could not open X display: {}",
                                                                             describe_connection_error(code))});
    return X11Connection{std::move(connection), screen};
}

std::expected<std::vector<xcb_atom_t>, X11Error> intern_atoms(xcb_connection_t* connection,
                                                              std::span<const std::string_view> names)
{
    // All requests go out before the first reply is awaited, so several names cost about one round
    // trip instead of one each. The 0 passed for only-if-exists makes the server create atoms it
    // does not know yet.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const std::string_view name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));

    // Every reply is taken, also after a failure, so none is left queued on the connection.
    std::vector<xcb_atom_t> atoms;
    std::optional<X11Error> failure;
    for (const auto cookie : cookies) {
        xcb_generic_error_t* raw_error = nullptr;
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, &raw_error));
        XcbReply<xcb_generic_error_t> error(raw_error);
        if (!reply) {
            // Only the first failure is kept; later ones often follow from the same broken
            // connection.
            if (!failure)
                failure = x11_reply_error(connection, "InternAtom", error.get());
            continue;
        }
        atoms.push_back(reply->atom);
    }
    if (failure)
        return std::unexpected(std::move(*failure));
    // One atom per name, in the order of `names`; callers pick them by position. A shorter list
    // cannot get here, because a missing reply sets `failure`.
    return atoms;
}

std::expected<SelectionAtoms, X11Error> intern_selection_atoms(xcb_connection_t* connection)
{
    constexpr std::string_view names[] = {"CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "ORVANE_SELECTION"};
    auto atoms = intern_atoms(connection, names);
    if (!atoms)
        return std::unexpected(std::move(atoms.error()));
    const auto& a = *atoms;
    // Positions follow `names` above, so an entry added or moved there must be changed here and in
    // the struct's field order as well.
    return SelectionAtoms{a[0], a[1], a[2], a[3], a[4]};
}

std::expected<xcb_window_t, X11Error> create_selection_window(xcb_connection_t* connection)
{
    // Takes the first screen, whatever default screen the connection reported. Selections belong
    // to the server, not to a screen, so any root window will do.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return std::unexpected(x11_protocol_error("the X server has no screen"));
    const xcb_window_t window = xcb_generate_id(connection);
    // Without this mask the client gets no PropertyNotify for the window, and the receiver of an
    // INCR transfer learns of each new chunk from that event.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped here; it serves as an identity and a holder of properties. An
    // input-only window must have depth 0, which is the value of XCB_COPY_FROM_PARENT, and border
    // width 0, or the server answers BadMatch.
    const auto cookie =
        xcb_create_window_checked(connection, XCB_COPY_FROM_PARENT, window, screen->root, -10, -10, 1, 1, 0,
                                  XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    if (error)
        return std::unexpected(x11_request_error("CreateWindow", error.get()));
    // `xcb_request_check` also returns null when the connection broke, so no error alone does not
    // prove that the window exists.
    if (xcb_connection_has_error(connection))
        return std::unexpected(x11_reply_error(connection, "CreateWindow", nullptr));
    return window;
}

} // namespace ov::platform::x11
