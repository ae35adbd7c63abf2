#include "hotkey/desktop/binding_text.hpp"
#include "hotkey/desktop/guard.hpp"
#include "hotkey/desktop/reload_watcher.hpp"
#include "hotkey/desktop/sway_config.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <optional>
#include <string>

namespace ov::hotkey::desktop {
namespace {

Accelerator parsed(std::string_view text)
{
    auto accelerator = parse_accelerator(text);
    EXPECT_TRUE(accelerator) << text;
    return accelerator.value_or(Accelerator{});
}

TEST(DesktopBindingText, EachDesktopsFormOfTheSameHotkey)
{
    struct Case {
        std::string_view hotkey;
        std::string gnome, hyprland, sway;
    };
    const Case cases[] = {
        {"Control+Shift+Space", "<Control><Shift>space", "CTRL SHIFT,space", "Ctrl+Shift+space"},
        {"F8", "F8", ",F8", "F8"},
        {"Super+Alt+PageUp", "<Alt><Super>Prior", "ALT SUPER,Prior", "Alt+Mod4+Prior"},
        {"Shift+CmdOrCtrl+k", "<Control><Shift>k", "CTRL SHIFT,k", "Ctrl+Shift+k"},
    };
    for (const auto& c : cases) {
        const auto accelerator = parsed(c.hotkey);
        EXPECT_EQ(gnome_binding_text(accelerator), c.gnome) << c.hotkey;
        EXPECT_EQ(hyprland_binding_text(accelerator), c.hyprland) << c.hotkey;
        EXPECT_EQ(sway_binding_text(accelerator), c.sway) << c.hotkey;
    }
    const Accelerator no_keysym{{{ModifierKind::Control, ModifierSide::Either}}, KeyCode{464}};
    EXPECT_EQ(gnome_binding_text(no_keysym), std::nullopt);
    EXPECT_EQ(sway_binding_text(no_keysym), std::nullopt);
}

TEST(DesktopBindingText, OnlyAKeyWithModifiersOfEitherSideIsBindable)
{
    EXPECT_TRUE(desktop_bindable(parsed("Control+Shift+Space")));
    EXPECT_TRUE(desktop_bindable(parsed("F8")));
    EXPECT_FALSE(desktop_bindable(parsed("Control+Alt")));
    EXPECT_FALSE(desktop_bindable(parsed("AltGr+K")));
    EXPECT_FALSE(desktop_bindable(parsed("LeftControl+Space")));
    for (const KeyCode button : {KeyCode{BTN_MIDDLE}, KeyCode{BTN_SIDE}, KeyCode{BTN_EXTRA}})
        EXPECT_FALSE(desktop_bindable(Accelerator{{}, button})) << button;
}

TEST(DesktopBindingText, HyprlandTextGivesItsMaskAndKey)
{
    const auto combination = parse_hyprland_binding("CTRL SHIFT,space");
    ASSERT_TRUE(combination);
    EXPECT_EQ(combination->mask, 5u);
    EXPECT_EQ(combination->key, "space");
    EXPECT_EQ(parse_hyprland_binding(",F8")->mask, 0u);
    EXPECT_EQ(parse_hyprland_binding("ALT  SUPER WHAT,a")->mask, 72u);
    EXPECT_EQ(parse_hyprland_binding("ctrl,a")->mask, 0u); // words are compared exactly
    EXPECT_EQ(parse_hyprland_binding("CTRL space"), std::nullopt);
}

TEST(HyprlandReloadLine, OnlyLinesStartingWithTheWholeMarker)
{
    EXPECT_TRUE(is_hyprland_reload_line("configreloaded>>"));
    EXPECT_TRUE(is_hyprland_reload_line("configreloaded>>extra"));
    EXPECT_FALSE(is_hyprland_reload_line("configreloaded"));
    EXPECT_FALSE(is_hyprland_reload_line("workspace>>2"));
}

TEST(BindingGuard, TheBindingTextIsAnArgumentOfTheUnbindCommandNotPartOfTheScript)
{
    const auto arguments = guard_arguments({"swaymsg", "--", "unbindsym"}, "Ctrl+$(reboot)");
    const std::vector<std::string> expected{
        "sh", "-c", "trap '' HUP INT TERM; read _; exec \"$@\"", "sh", "swaymsg", "--", "unbindsym", "Ctrl+$(reboot)"};
    EXPECT_EQ(arguments, expected);
}

TEST(BindingGuard, RunsWithoutLdLibraryPathFromAnAppImageAndWithTheCompositorsSocket)
{
    const auto library_path = [](const std::vector<std::string>& environment) {
        return std::ranges::count_if(environment,
                                     [](const std::string& e) { return e.starts_with("LD_LIBRARY_PATH="); });
    };
    {
        const ov::test::ScopedEnv env(
            {{"APPDIR", std::nullopt}, {"LD_LIBRARY_PATH", "/opt/lib"}, {"SWAYSOCK", "/old"}});
        const auto environment = guard_environment({"SWAYSOCK=/run/sway.sock"});
        EXPECT_EQ(library_path(environment), 1);
        EXPECT_EQ(std::ranges::count(environment, std::string("SWAYSOCK=/run/sway.sock")), 1);
        EXPECT_EQ(std::ranges::count(environment, std::string("SWAYSOCK=/old")), 0);
    }
    const ov::test::ScopedEnv env(
        {{"APPDIR", "/tmp/.mount_orvane"}, {"LD_LIBRARY_PATH", "/tmp/.mount_orvane/usr/lib"}});
    EXPECT_EQ(library_path(guard_environment({})), 0);
}

TEST(SwayConfigBinds, UserBindingsOfTheDefaultModeOnTheSameCombination)
{
    struct Case {
        std::string_view config;
        bool binds;
    };
    const Case cases[] = {
        {"bindsym Ctrl+Shift+space exec foot\n", true},
        {"bindsym Shift+Control+Space exec foot\n", true},              // modifier order, alias and key case
        {"set $mod Mod4\nbindsym $mod+Ctrl+Shift+space kill\n", false}, // an extra modifier
        {"set $mod Ctrl\nbindsym $mod+Shift+space kill\n", true},
        {"bindsym --release --to-code Ctrl+Shift+space exec x\n", true},
        {"  # bindsym Ctrl+Shift+space exec x\n", false},
        {"mode \"resize\" {\n  bindsym Ctrl+Shift+space mode default\n}\n", false},
        {"mode \"resize\" {\n  bindsym Left resize\n}\nbindsym Ctrl+Shift+space exec x\n", true},
        {"bindsym {\n  Ctrl+Shift+space exec x\n  Mod4+Return exec foot\n}\n", true},
        {"bindsym Ctrl+Shift+s exec x\n", false},
        {"bindcode Ctrl+Shift+65 exec x\n", false},
        {"bindsym \\\n  Ctrl+Shift+space exec x\n", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sway_config_binds(c.config, "Ctrl+Shift+space"), c.binds) << c.config;
    EXPECT_TRUE(sway_config_binds("bindsym F8 exec x\n", "F8"));
    EXPECT_FALSE(sway_config_binds("bindsym Shift+F8 exec x\n", "F8"));
}

} // namespace
} // namespace ov::hotkey::desktop
