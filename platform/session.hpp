#pragma once

#include "core/env/environment.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform {

// Compositor or desktop family. The first three are the wlroots-style compositors.
enum class DesktopKind : std::uint8_t { Hyprland, Sway, OtherWlroots, Cosmic, Kde, Gnome, Cinnamon, Other };

std::string_view to_string(DesktopKind kind);

// The desktop session as the environment describes it; immutable once detected.
struct SessionInfo {
    std::string session_type;                   // XDG_SESSION_TYPE, lower case; "" when unset
    std::string desktop;                        // "<current>:<session>" desktop names, lower case
    std::optional<std::string> wayland_display; // WAYLAND_DISPLAY when non-empty
    std::optional<std::string> display;         // DISPLAY when non-empty
    bool is_wayland = false;
    bool native_wayland_ui = false; // windows on GDK's Wayland backend rather than XWayland
    DesktopKind desktop_kind = DesktopKind::Other;

    bool operator==(const SessionInfo&) const = default;
};

// "x11" → false, "wayland" → true (ASCII case-insensitive), anything else → `fallback`.
bool parse_session_type(std::string_view session_type, bool fallback);

// Reads the environment; never fails and has no side effect.
SessionInfo detect_session(const ov::env::EnvLookup& env);
SessionInfo detect_session();

} // namespace ov::platform
