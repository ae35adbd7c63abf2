#include "platform/focused_app/identity.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ov::platform::focused_app {
namespace {

// An index of a few entries, keyed as the real one: by key, else by a candidate class.
struct FakeEntries {
    std::map<std::string, std::string, std::less<>> by_key;
    std::map<std::string, std::string, std::less<>> by_class;
    mutable std::vector<std::string> asked;

    EntryLookup lookup() const
    {
        return [this](std::string_view key, std::span<const std::string> candidates) -> std::optional<std::string> {
            asked.emplace_back(key);
            for (const auto& candidate : candidates)
                if (auto found = by_class.find(candidate); found != by_class.end())
                    return found->second;
            if (auto found = by_key.find(key); found != by_key.end())
                return found->second;
            return std::nullopt;
        };
    }
};

TEST(BuildFocusedApp, KeysNamesAndTheRestOfTheRecord)
{
    const FakeEntries none;
    struct Case {
        WindowIdentity identity;
        std::optional<FocusedApp> expected;
    };
    const Case cases[] = {
        {{.window_class = "org.gnome.Nautilus"},
         FocusedApp{.app_id = "nautilus", .display_name = "Nautilus", .class_names = {"org.gnome.Nautilus"}}},
        {{.window_class = " google-chrome ", .title = std::string(" Inbox ")},
         FocusedApp{.app_id = "google-chrome",
                    .display_name = "Google Chrome",
                    .class_names = {"google-chrome"},
                    .title = " Inbox "}},
        {{.window_class = "org.example.App."},
         FocusedApp{
             .app_id = "org-example-app", .display_name = "Org Example App", .class_names = {"org.example.App."}}},
        {{.pid_known = true, .pid = 0, .window_class = "x", .title = std::string("   ")},
         FocusedApp{.app_id = "x", .display_name = "X", .class_names = {"x"}}},
        {{.pid_known = true, .pid = 77, .window_class = "x", .name = std::string("")},
         FocusedApp{.app_id = "x", .display_name = "", .class_names = {"x"}, .pid = 77u}},
        {{.window_class = "???"},
         FocusedApp{.app_id = "unknown-application", .display_name = "???", .class_names = {"???"}}},
        {{.window_class = "  "}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_focused_app(c.identity, none.lookup()), c.expected) << c.identity.window_class;
}

TEST(BuildFocusedApp, TheDesktopEntryNameComesFirstThenTheDesktopsThenTheHumanised)
{
    FakeEntries entries{.by_key = {}, .by_class = {{"org.gnome.Nautilus", "Files"}}, .asked = {}};
    const auto files =
        build_focused_app({.window_class = "org.gnome.Nautilus", .name = std::string("Nautilus!")}, entries.lookup());
    ASSERT_TRUE(files);
    EXPECT_EQ(files->display_name, "Files");
    EXPECT_EQ(entries.asked, std::vector<std::string>{"nautilus"});

    const auto named =
        build_focused_app({.window_class = "org.x.Thing", .name = std::string("Thing Pro")}, entries.lookup());
    EXPECT_EQ(named->display_name, "Thing Pro");
}

TEST(HumanizeAppName, WordsWithTheirFirstLetterUpperCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"google-chrome", "Google Chrome"},
        {"org.kde.dolphin", "Org Kde Dolphin"},
        {"gnome_terminal-server", "Gnome Terminal Server"},
        {"openSUSE-updater", "OpenSUSE Updater"},
        {"VLC", "VLC"},
        {"---", ""},
        {"   ", "Unknown application"},
        {"ßtraße émacs", "SStraße Émacs"},
    };
    for (const auto& [input, output] : cases)
        EXPECT_EQ(humanize_app_name(input), output) << input;
}

} // namespace
} // namespace ov::platform::focused_app
