#pragma once

// What the desktop portal can do for typing on Wayland: whether a keyboard
// grant was saved earlier, and whether the portal could give one. Both are
// synchronous, silent, and answer false on every failure.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ov::platform::wayland {

// The saved RemoteDesktop restore token, in the product's configuration folder.
inline constexpr std::string_view kRemoteDesktopTokenFile = "remote-desktop-token";

// The keyboard among RemoteDesktop's device types.
inline constexpr std::uint32_t kKeyboardDevice = 1;

// True when a file-system entry exists at the token's path; its content is not read.
bool has_keyboard_control_grant(const std::optional<std::filesystem::path>& token_file);

// True when the desktop portal on `bus` offers keyboard devices through
// RemoteDesktop and answers the GlobalShortcuts version; false without a bus.
bool probe_remote_desktop_portal(GDBusConnection* bus,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(900));

} // namespace ov::platform::wayland
