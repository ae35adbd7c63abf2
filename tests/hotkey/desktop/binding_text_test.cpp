#include "hotkey/desktop/binding_text.hpp"
#include "hotkey/desktop/guard.hpp"
#include "hotkey/desktop/reload_watcher.hpp"
#include "hotkey/desktop/sway_config.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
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
        // A run-time bindsym goes into the mode that is active: a mode's binding is taken too.
        {"mode \"resize\" {\n  bindsym Ctrl+Shift+space mode default\n}\n", true},
        {"mode \"resize\" {\n  bindsym Left resize\n}\nbindsym Ctrl+Shift+space exec x\n", true},
        {"bindsym {\n  Ctrl+Shift+space exec x\n  Mod4+Return exec foot\n}\n", true},
        {"bindsym Ctrl+Shift+s exec x\n", false},
        {"bindcode Ctrl+Shift+65 exec x\n", false},
        {"bindsym \\\n  Ctrl+Shift+space exec x\n", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sway_config_binds(c.config, "Ctrl+Shift+space"), c.binds) << c.config;
    EXPECT_EQ(sway_config_binds("bindsym F8 exec x\n", "F8"), true);
    EXPECT_EQ(sway_config_binds("bindsym Shift+F8 exec x\n", "F8"), false);
}

TEST(SwayConfigBinds, VariablesAreReplacedOncePerLineAndWithinABound)
{
    struct Case {
        std::string config;
        bool binds;
    };
    std::string doubling = "set $v0 Ctrl\n";
    for (int i = 1; i <= 40; ++i)
        doubling += fmt::format("set $v{} $v{}$v{}\n", i, i - 1, i - 1);
    const Case cases[] = {
        // A variable that names itself keeps its own name in its value, as sway reads it.
        {"set $mod Mod4$mod\nbindsym $mod+Ctrl+Shift+space exec x\n", false},
        {"set $mod Ctrl\nset $m Shift\nbindsym $mod+$m+space exec x\n", true}, // the longer name first
        // A value is not looked into again: $b, unknown when $a was set, stays as written.
        {"set $a Ctrl+$b\nset $b Shift+space\nbindsym $a exec x\n", false},
        {doubling + "bindsym $v40+Shift+space exec x\nbindsym Ctrl+Shift+space exec y\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sway_config_binds(c.config, "Ctrl+Shift+space"), c.binds) << c.config.substr(0, 80);
}

TEST(SwayConfigBinds, IncludedFilesAreReadWhereSwayFindsThem)
{
    const ov::test::TempDir dir;
    const auto folder = dir.path() / "sway";
    std::filesystem::create_directories(folder / "config.d");
    ov::test::write_file(folder / "config.d/10-keys", "set $mod Ctrl\ninclude ../more\n");
    ov::test::write_file(folder / "more", "bindsym $mod+Shift+space exec mine\n");
    ov::test::write_file(folder / "loop", "include loop\n");
    const SwayConfigSource source{.folder = folder, .read_include = sway_include_files()};

    EXPECT_EQ(sway_config_binds("include config.d/*\n", "Ctrl+Shift+space", source), true);
    EXPECT_EQ(sway_config_binds("include " + folder.string() + "/config.d/*\n", "Ctrl+Shift+space", source), true);
    EXPECT_EQ(sway_config_binds("include nothing-here/*\ninclude loop\n", "Ctrl+Shift+space", source), false);

    // A file it names but cannot read, or an include nobody can follow, tells nothing: an error.
    std::filesystem::create_directories(folder / "a-folder");
    EXPECT_FALSE(sway_config_binds("include a-folder\n", "Ctrl+Shift+space", source));
    EXPECT_FALSE(
        sway_config_binds("include $(touch " + (dir.path() / "ran").string() + ")\n", "Ctrl+Shift+space", source));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
    EXPECT_FALSE(sway_config_binds("include more\n", "Ctrl+Shift+space", SwayConfigSource{.folder = folder}));
}

} // namespace
} // namespace ov::hotkey::desktop
