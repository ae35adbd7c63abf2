#include "app/indicator/native.hpp"

#include "core/base/owned.hpp"

#include <gdk/gdkx.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace ov::app::indicator {

namespace {

using Connection = ov::Owned<xcb_connection_t, xcb_disconnect>;

std::optional<xcb_atom_t> intern(xcb_connection_t* conn, std::string_view name)
{
    ov::Owned<xcb_intern_atom_reply_t, std::free> reply(xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    if (!reply || reply->atom == XCB_ATOM_NONE)
        return std::nullopt;
    return reply->atom;
}

} // namespace

bool set_notification_window_type(const std::string& display, std::uint32_t window)
{
    Connection conn(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    if (!conn || xcb_connection_has_error(conn.get()))
        return false;
    const auto critical = intern(conn.get(), "_KDE_NET_WM_WINDOW_TYPE_CRITICAL_NOTIFICATION");
    const auto notification = intern(conn.get(), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    const auto type = intern(conn.get(), "_NET_WM_WINDOW_TYPE");
    if (!critical || !notification || !type)
        return false;
    const std::array<xcb_atom_t, 2> types{*critical, *notification};
    const auto cookie = xcb_change_property_checked(conn.get(), XCB_PROP_MODE_REPLACE, window, *type, XCB_ATOM_ATOM, 32,
                                                    static_cast<std::uint32_t>(types.size()), types.data());
    ov::Owned<xcb_generic_error_t, std::free> error(xcb_request_check(conn.get(), cookie));
    return !error;
}

std::optional<std::string> x11_window_manager_name()
{
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || !GDK_IS_X11_SCREEN(screen))
        return std::nullopt;
    const char* name = gdk_x11_screen_get_window_manager_name(screen);
    // GDK answers "unknown" when no window manager says its name.
    if (!name || std::string_view(name) == "unknown")
        return std::nullopt;
    return std::string(name);
}

} // namespace ov::app::indicator
