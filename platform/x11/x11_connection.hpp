#pragma once

// X connections of the insertion layer and what every selection connection
// sets up first: the atoms it uses and a window of its own.

#include "core/base/owned.hpp"
#include "platform/x11/x11_error.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::x11 {

using XcbConnection = Owned<xcb_connection_t, xcb_disconnect>;

template <class T>
using XcbReply = Owned<T, std::free>;

struct X11Connection {
    XcbConnection connection;
    int screen = 0;
};

// Connects to the server that DISPLAY names.
std::expected<X11Connection, X11Error> open_x11_connection();

struct SelectionAtoms {
    xcb_atom_t clipboard = XCB_ATOM_NONE;
    xcb_atom_t targets = XCB_ATOM_NONE;
    xcb_atom_t incr = XCB_ATOM_NONE;
    xcb_atom_t utf8_string = XCB_ATOM_NONE;
    xcb_atom_t orvane_selection = XCB_ATOM_NONE;
};

// Interns every name in one batch (all requests, then the replies in order),
// creating names the server does not know yet.
std::expected<std::vector<xcb_atom_t>, X11Error> intern_atoms(xcb_connection_t* connection,
                                                              std::span<const std::string_view> names);

std::expected<SelectionAtoms, X11Error> intern_selection_atoms(xcb_connection_t* connection);

// An unmapped 1×1 InputOnly window on the first screen's root that listens for
// property changes only; it lives as long as the connection.
std::expected<xcb_window_t, X11Error> create_selection_window(xcb_connection_t* connection);

// What went wrong with a request, without the "[Linux X11]" mark.
std::string x11_request_failure(std::string_view request, const xcb_generic_error_t* error);
std::string x11_reply_failure(xcb_connection_t* connection, std::string_view request, const xcb_generic_error_t* error);
// The client library's words for a broken connection (`xcb_connection_has_error`).
std::string_view x11_connection_failure(int code);

// "[Linux X11] {}" failures.
X11Error x11_protocol_error(std::string_view what);
X11Error x11_request_error(std::string_view request, const xcb_generic_error_t* error);
// The failure of a request whose reply did not come: an X error or a broken connection.
X11Error x11_reply_error(xcb_connection_t* connection, std::string_view request, const xcb_generic_error_t* error);

} // namespace ov::platform::x11
