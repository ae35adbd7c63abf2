#include "harness/x11_windows.hpp"

#include "core/base/owned.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

namespace ov::bench {

namespace {

using Connection = ov::Owned<xcb_connection_t, xcb_disconnect>;

Connection connect(const std::string& display)
{
    Connection conn(xcb_connect(display.c_str(), nullptr));
    if (xcb_connection_has_error(conn.get()))
        return nullptr;
    return conn;
}

std::string window_name(xcb_connection_t* conn, xcb_window_t window)
{
    ov::Owned<xcb_get_property_reply_t, std::free> name(xcb_get_property_reply(
        conn, xcb_get_property(conn, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
    if (!name)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
}

} // namespace

bool indicator_warmed_up(const std::string& display)
{
    const auto conn = connect(display);
    if (!conn)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    ov::Owned<xcb_query_tree_reply_t, std::free> top(
        xcb_query_tree_reply(conn.get(), xcb_query_tree(conn.get(), screen->root), nullptr));
    if (!top)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(top.get());
    for (int i = 0; i < xcb_query_tree_children_length(top.get()); ++i) {
        if (window_name(conn.get(), children[i]) != "Recording Indicator")
            continue;
        ov::Owned<xcb_get_window_attributes_reply_t, std::free> attributes(
            xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), children[i]), nullptr));
        return attributes && attributes->map_state != XCB_MAP_STATE_VIEWABLE;
    }
    return false;
}

bool move_pointer_away(const std::string& display)
{
    const auto conn = connect(display);
    if (!conn)
        return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn.get())).data;
    xcb_warp_pointer(conn.get(), XCB_NONE, screen->root, 0, 0, 0, 0, 0, 0);
    ov::Owned<xcb_get_input_focus_reply_t, std::free> synced(
        xcb_get_input_focus_reply(conn.get(), xcb_get_input_focus(conn.get()), nullptr));
    return synced != nullptr;
}

} // namespace ov::bench
