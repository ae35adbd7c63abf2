#include "app/commands/paste_preferences.hpp"

#include "platform/focused_app/desktop_entries.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using ov::core::InsertionMode;
using ov::core::UserConfig;

UserConfig stored()
{
    UserConfig c;
    auto& paste = c.textInsertion.paste;
    paste.modeMap.insert_or_assign("org.gnome.gedit", InsertionMode::Paste);
    paste.modeMap.insert_or_assign("org.kde.kate", InsertionMode::Type);
    paste.recentTargets = {
        {"org.gnome.gedit", "Unknown application", 20}, {"firefox", "Firefox", 10}, {"firefox", "Firefox (old)", 5}};
    return c;
}

class PastePreferences : public ::testing::Test {
protected:
    PastePreferences()
    {
        context.hooks.lookup_desktop_entry = [this](std::string_view id) -> std::optional<std::string> {
            if (id == "org.gnome.gedit")
                return std::string("  Text Editor \t");
            if (id == "firefox")
                return std::string("   ");
            return std::nullopt;
        };
    }

    Json run(CommandResult (*command)(const SettingsContext&, const Json&), const Json& args = Json::object())
    {
        auto result = command(context, args);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        return result ? *result : Json();
    }

    Json view() { return paste_preferences_view(context); }
    ov::core::PastePreferences paste() const { return context.settings->user_config().textInsertion.paste; }

    ov::test::TempDir dir{"orvane-paste"};
    fs::path path = dir.path() / "config.json";
    SettingsContext context{.settings = std::make_shared<ov::core::ConfigManager>(path, "1.0.0", stored())};
};

TEST_F(PastePreferences, TheViewShowsDesktopNamesAndModesWithoutRecentUse)
{
    EXPECT_EQ(run(paste_preferences_get), Json::parse(R"j({
        "defaultMode": "default",
        "modeMap": {"org.gnome.gedit": "paste", "org.kde.kate": "type"},
        "recentTargets": [
            {"id": "org.gnome.gedit", "name": "Text Editor", "lastUsed": 20},
            {"id": "firefox", "name": "Firefox", "lastUsed": 10},
            {"id": "firefox", "name": "Firefox (old)", "lastUsed": 5},
            {"id": "org.kde.kate", "name": "org.kde.kate", "lastUsed": 0}]})j"));
    EXPECT_EQ(paste(), stored().textInsertion.paste);
}

TEST_F(PastePreferences, NamesComeFromTheDesktopEntryIndexByTheStoredIdentifier)
{
    const fs::path apps = dir.make_dir("applications");
    ov::test::write_file(apps / "org.gnome.gedit.desktop", "[Desktop Entry]\nName=Text Editor\nExec=gedit %U\n");
    ov::test::write_file(apps / "kate.desktop", "[Desktop Entry]\nName=Kate\nStartupWMClass=org.kde.Kate\n");
    ov::platform::focused_app::DesktopEntries entries({apps});
    entries.refresh();
    ASSERT_TRUE(ov::test::wait_until([&] { return entries.builds() == 1; }));
    context.hooks.lookup_desktop_entry = [&entries](std::string_view id) { return entries.lookup(id); };
    const Json targets = view()["recentTargets"];
    EXPECT_EQ(targets[0]["name"], "Text Editor"); // by its desktop id
    EXPECT_EQ(targets[1]["name"], "Firefox");     // no entry: the stored name
    EXPECT_EQ(targets[3]["name"], "Kate");        // by its window class
}

TEST_F(PastePreferences, SetStoresTheModeUnderTheTrimmedIdentifier)
{
    const Json set = run(paste_preferences_set, {{"appId", "  org.kde.kate "}, {"mode", "plainText"}});
    EXPECT_EQ(set["success"], true);
    EXPECT_EQ(set["preferences"], view());
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(run(paste_preferences_set, {{"appId", "new.app"}, {"mode", "default"}})["success"], true);
    const auto now = paste();
    std::vector<std::pair<std::string, InsertionMode>> modes(now.modeMap.begin(), now.modeMap.end());
    EXPECT_EQ(modes, (std::vector<std::pair<std::string, InsertionMode>>{{"org.gnome.gedit", InsertionMode::Paste},
                                                                         {"org.kde.kate", InsertionMode::PlainText},
                                                                         {"new.app", InsertionMode::Default}}));
    EXPECT_EQ(view()["modeMap"]["new.app"], "default");
}

TEST_F(PastePreferences, UnsafeOrBlankIdentifiersAreRefusedWithoutAReason)
{
    for (const char* app_id : {"__proto__", " prototype ", "constructor", "   ", ""}) {
        SCOPED_TRACE(app_id);
        const Json reply = run(paste_preferences_set, {{"appId", app_id}, {"mode", "type"}});
        EXPECT_EQ(reply, (Json{{"success", false}, {"preferences", view()}}));
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(paste(), stored().textInsertion.paste);
}

TEST_F(PastePreferences, ModesAreReadExactly)
{
    const Json refused = Json::parse(R"({"success": false, "error": "Invalid paste preference mode"})");
    for (const char* mode : {"Paste", " paste", "clipboard", ""}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(run(paste_preferences_set, {{"appId", "__proto__"}, {"mode", mode}}), refused);
        EXPECT_EQ(run(paste_preferences_default_set, {{"mode", mode}}), refused);
    }
    EXPECT_FALSE(fs::exists(path));
    const Json set = run(paste_preferences_default_set, {{"mode", "type"}});
    EXPECT_EQ(set["success"], true);
    EXPECT_EQ(set["preferences"]["defaultMode"], "type");
    EXPECT_EQ(paste().defaultMode, InsertionMode::Type);
}

TEST_F(PastePreferences, RemoveForgetsEveryEntryOfExactlyThatIdentifier)
{
    EXPECT_EQ(run(paste_preferences_remove, {{"appId", ""}}),
              Json::parse(R"({"success": false, "error": "Invalid app identifier"})"));
    EXPECT_EQ(run(paste_preferences_remove, {{"appId", " firefox"}})["success"], true);
    EXPECT_EQ(run(paste_preferences_remove, {{"appId", "nowhere"}})["success"], true);
    EXPECT_FALSE(fs::exists(path));
    const Json removed = run(paste_preferences_remove, {{"appId", "firefox"}});
    EXPECT_EQ(removed["success"], true);
    EXPECT_EQ(paste().recentTargets,
              (std::vector<ov::core::RecentTarget>{{"org.gnome.gedit", "Unknown application", 20}}));
    EXPECT_EQ(run(paste_preferences_remove, {{"appId", "org.gnome.gedit"}})["preferences"]["recentTargets"],
              Json::parse(R"([{"id": "org.kde.kate", "name": "org.kde.kate", "lastUsed": 0}])"));
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(PastePreferences, AFailedSaveAnswersFalseAndKeepsTheStoredModes)
{
    fs::create_directories(path / "in-the-way");
    using Command = CommandResult (*)(const SettingsContext&, const Json&);
    for (auto [command, args] :
         {std::pair<Command, Json>{paste_preferences_set, Json{{"appId", "a"}, {"mode", "type"}}},
          std::pair<Command, Json>{paste_preferences_remove, Json{{"appId", "firefox"}}},
          std::pair<Command, Json>{paste_preferences_default_set, Json{{"mode", "paste"}}}}) {
        const Json reply = run(command, args);
        EXPECT_EQ(reply["success"], false) << args.dump();
        EXPECT_FALSE(reply.contains("error"));
    }
    EXPECT_EQ(paste(), stored().textInsertion.paste);
}

} // namespace
} // namespace ov::app::commands
