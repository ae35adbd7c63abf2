/*
 * Checks how detect_session turns environment variables into a session description: Wayland or
 * not, native Wayland windows or not, and which desktop. Each case puts its variables in an EnvMap
 * and passes them in through env_lookup, so cases share no state and can run in any order. The
 * first test walks a table of decisions; the second looks at the strings kept alongside them.
 */
#include "platform/session.hpp"

#include "support/env_map.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ov::platform {
namespace {



TEST(SessionDetection, DecidesSessionTypeDesktopKindAndNativeWaylandWindows)
{
    struct Case {
        const char* what;
        ov::test::EnvMap env;
        bool wayland;
        // True in the table only where wayland is true as well: an X11 session has no native
        // Wayland windows, even when they are forced.
        bool native;
        DesktopKind kind;
    };
    // The rows fix an order of precedence. A session type of x11 or wayland, in any letter case,
    // beats the socket; with no type, WAYLAND_DISPLAY decides. GNOME, COSMIC and KDE go through
    // XWayland when DISPLAY is set, while sway, Hyprland and niri stay native despite it.
    // ORVANE_FORCE_UI_BACKEND overrides that choice on Wayland but must match exactly: for KDE
    // with DISPLAY set to :1, "wayland" gives native windows and "Wayland" leaves XWayland.
    const Case cases[] = {
        {"plain X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, false, DesktopKind::Other},
        {"type says X11 even with a Wayland socket", {{"XDG_SESSION_TYPE", "X11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         false, false, DesktopKind::Other},
        {"no type, Wayland socket", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, true, DesktopKind::Other},
        {"tty type falls back to the socket", {{"XDG_SESSION_TYPE", "tty"}}, false, false, DesktopKind::Other},
        {"GNOME on Wayland with XWayland",
         {{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         true, false, DesktopKind::Gnome},
        {"GNOME on Wayland without XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         true, true, DesktopKind::Gnome},
        {"sway by socket", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"SWAYSOCK", "/run/sway.sock"}},
         true, true, DesktopKind::Sway},
        {"Hyprland signature wins over a sway name",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"},
          {"XDG_CURRENT_DESKTOP", "sway"}},
         true, true, DesktopKind::Hyprland},
        {"niri is wlroots-style", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"XDG_SESSION_DESKTOP", "niri"}},
         true, true, DesktopKind::OtherWlroots},
        {"COSMIC runs windows through XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "COSMIC"}},
         true, false, DesktopKind::Cosmic},
        {"KDE forced native", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}, {"XDG_CURRENT_DESKTOP", "KDE"},
                               {"ORVANE_FORCE_UI_BACKEND", "wayland"}},
         true, true, DesktopKind::Kde},
        {"sway forced through XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"SWAYSOCK", "/s"},
                                          {"ORVANE_FORCE_UI_BACKEND", "x11"}},
         true, false, DesktopKind::Sway},
        {"the force switch is case-sensitive", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"},
                                                {"XDG_CURRENT_DESKTOP", "KDE"}, {"ORVANE_FORCE_UI_BACKEND", "Wayland"}},
         true, false, DesktopKind::Kde},
        {"forcing does nothing on X11", {{"XDG_SESSION_TYPE", "x11"}, {"ORVANE_FORCE_UI_BACKEND", "wayland"}}, false,
         false, DesktopKind::Other},
        {"empty DISPLAY counts as none", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ""},
                                          {"XDG_CURRENT_DESKTOP", "KDE"}},
         true, true, DesktopKind::Kde},
        {"Cinnamon on X11 still has a kind", {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "X-Cinnamon"}},
         false, false, DesktopKind::Cinnamon},
    };
    // Expectations let the loop go on after a mismatch, so one run reports every failing row by
    // its description.
    for (const auto& c : cases) {
        const auto info = detect_session(ov::test::env_lookup(c.env));
        EXPECT_EQ(info.is_wayland, c.wayland) << c.what;
        EXPECT_EQ(info.native_wayland_ui, c.native) << c.what;
        EXPECT_EQ(info.desktop_kind, c.kind) << c.what << ": " << to_string(info.desktop_kind);
    }
}

TEST(SessionDetection, RecordsLowerCasedNamesAndOnlyNonEmptyDisplays)
{
    const ov::test::EnvMap env{{"XDG_SESSION_TYPE", "Wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"},
                  {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ""}};
    const auto info = detect_session(ov::test::env_lookup(env));
    EXPECT_EQ(info.session_type, "wayland");
    // The desktop string is lower-cased and keeps a colon at its end even with no second name to
    // follow: "ubuntu:GNOME" becomes "ubuntu:gnome:". With no variables at all only the colon is
    // left, so an empty-string test would not detect a missing desktop.
    EXPECT_EQ(info.desktop, "ubuntu:gnome:");
    EXPECT_EQ(info.wayland_display, "wayland-1");
    // A variable that is set but empty is recorded like one that is not set.
    EXPECT_EQ(info.display, std::nullopt);
    EXPECT_EQ(detect_session(ov::test::env_lookup({})).desktop, ":");
}

} // namespace
} // namespace ov::platform
