#pragma once

// The indicator's own X11 settings, beyond what the toolkit offers: the
// window types that make window managers treat it as an urgent notification.

#include <cstdint>
#include <optional>
#include <string>

namespace ov::app::indicator {

// Replaces `_NET_WM_WINDOW_TYPE` of `window` on the X server `display` with
// the critical-notification and notification types, in that order, over a
// connection of its own; false when any step failed.
bool set_notification_window_type(const std::string& display, std::uint32_t window);

// The X11 window manager's name on the default screen (main thread); nothing
// off X11 or without a window manager.
std::optional<std::string> x11_window_manager_name();

} // namespace ov::app::indicator
