#pragma once

// The X11 window that has the keyboard focus, and bringing one back to it.
// A window handle is the window's identifier in decimal.

#include "platform/x11/x11_error.hpp"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::x11 {

// The focus window on a fresh connection; nothing for None and PointerRoot.
std::expected<std::optional<xcb_window_t>, X11Error> x11_input_focus();

// The focused window's handle; a failure is logged with `Code::Plt05` and gives nothing.
std::optional<std::string> x11_focused_window();

// A handle read back: decimal, at most 32 bits, white space around it and one "+" allowed.
std::optional<std::uint32_t> parse_window_handle(std::string_view handle);

// The pause after each focus request before the focus is checked.
inline constexpr std::chrono::milliseconds kFocusSettle{100};

// Raises and focuses the window; with `force_activate`, or when the plain focus
// request did not hold, asks the window manager through _NET_ACTIVE_WINDOW.
std::expected<void, std::string> x11_restore_focus(std::string_view handle, bool force_activate);

} // namespace ov::platform::x11
