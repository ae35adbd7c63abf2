/*
 * Works out the desktop session from environment variables alone. detect_session lower-cases the
 * names first, because the later tests are case-sensitive, then derives in turn whether the
 * session is Wayland, which DesktopKind it is and, from those results, whether windows use Wayland
 * natively. The overload without arguments runs the same steps on the process environment.
 */
#include "platform/session.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ov::platform {

namespace {

std::string ascii_lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first match wins, so a compositor's own variable outranks the desktop names: with SWAYSOCK
// set, "gnome:gnome" still gives Sway. `desktop` must already be lower case.
DesktopKind desktop_kind_of(const ov::env::EnvLookup& env, std::string_view desktop)
{
    constexpr std::array wlroots{"wayfire", "river", "labwc", "dwl", "cage", "niri"};
    if (ov::env::non_empty(env, "HYPRLAND_INSTANCE_SIGNATURE") || desktop.contains("hyprland"))
        return DesktopKind::Hyprland;
    if (ov::env::non_empty(env, "SWAYSOCK") || desktop.contains("sway"))
        return DesktopKind::Sway;
    if (std::ranges::any_of(wlroots, [&](const char* name) { return desktop.contains(name); }))
        return DesktopKind::OtherWlroots;
    if (desktop.contains("cosmic"))
        return DesktopKind::Cosmic;
    if (desktop.contains("kde") || desktop.contains("plasma"))
        return DesktopKind::Kde;
    if (desktop.contains("gnome"))
        return DesktopKind::Gnome;
    if (desktop.contains("cinnamon"))
        return DesktopKind::Cinnamon;
    return DesktopKind::Other;
}

} // namespace

std::string_view to_string(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Hyprland: return "Hyprland";
    case DesktopKind::Sway: return "Sway";
    case DesktopKind::OtherWlroots: return "OtherWlroots";
    case DesktopKind::Cosmic: return "Cosmic";
    case DesktopKind::Kde: return "Kde";
    case DesktopKind::Gnome: return "Gnome";
    case DesktopKind::Cinnamon: return "Cinnamon";
    case DesktopKind::Other: return "Other";
    }
    return "Other";
}

bool parse_session_type(std::string_view session_type, bool fallback)
{
    const std::string lowered = ascii_lower(std::string(session_type));
    if (lowered == "x11")
        return false;
    if (lowered == "wayland")
        return true;
    return fallback;
}

SessionInfo detect_session(const ov::env::EnvLookup& env)
{
    SessionInfo info;
    info.session_type = ascii_lower(ov::env::non_empty(env, "XDG_SESSION_TYPE").value_or(""));
    info.wayland_display = ov::env::non_empty(env, "WAYLAND_DISPLAY");
    info.display = ov::env::non_empty(env, "DISPLAY");
    // WAYLAND_DISPLAY decides only when the session type is neither x11 nor wayland, such as "tty"
    // or unset.
    info.is_wayland = parse_session_type(info.session_type, info.wayland_display.has_value());
    // Both names are searched as one string: "KDE" and "plasma" give "kde:plasma", and two unset
    // variables leave ":", which matches no desktop.
    info.desktop = ascii_lower(ov::env::non_empty(env, "XDG_CURRENT_DESKTOP").value_or("") + ":" +
                               ov::env::non_empty(env, "XDG_SESSION_DESKTOP").value_or(""));
    info.desktop_kind = desktop_kind_of(env, info.desktop);

    if (info.is_wayland) {
        // The override needs the exact lower-case value; anything else takes the automatic choice.
        // That relies on the declaration order of DesktopKind, so the wlroots-style kinds must
        // stay ahead of Cosmic. Kde, for one, goes native only when DISPLAY is missing.
        const auto forced = env("ORVANE_FORCE_UI_BACKEND");
        if (forced == "x11")
            info.native_wayland_ui = false;
        else if (forced == "wayland")
            info.native_wayland_ui = true;
        else
            info.native_wayland_ui = !info.display || info.desktop_kind < DesktopKind::Cosmic;
    }
    return info;
}

SessionInfo detect_session()
{
    return detect_session(ov::env::process_environment());
}

} // namespace ov::platform
