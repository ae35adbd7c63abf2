#include "core/config/settings_patch.hpp"
#include "core/config/user_config_json.hpp"
#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ov::core {
namespace {

namespace fs = std::filesystem;

UserConfig stored_settings()
{
    UserConfig c;
    c.userName = "Ann";
    c.transcriptionHistoryLimit = 20;
    c.indicator.waveformGradient.color1 = "#112233";
    c.indicator.waveformGradient.color2 = "#445566";
    c.indicator.extra.insert_or_assign("panelWidth", Json(300));
    c.dictionary.version = 3;
    c.dictionary.entries.push_back({"e1", "teh", "the", MatchMode::Word, false});
    c.realtimeTranscription.enabled = true;
    c.realtimeTranscription.autoFormatterEnabled = false;
    c.realtimeTranscription.magicFormatterEngine = MagicFormatterEngine::Classic;
    c.realtimeTranscription.magicFormatterCustomInstructions = "Be brief";
    c.realtimeTranscription.extra.insert_or_assign("beta", Json(true));
    c.textInsertion.paste.defaultMode = InsertionMode::Type;
    c.textInsertion.paste.modeMap.insert_or_assign("org.gnome.gedit", InsertionMode::Paste);
    c.textInsertion.paste.recentTargets.push_back({"org.gnome.gedit", "Text Editor", 17});
    return c;
}

class SettingsPatch : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-patch"};
    fs::path path = dir.path() / "config.json";

    std::unique_ptr<ConfigManager> make(ConfigManager::Options options = {})
    {
        return std::make_unique<ConfigManager>(path, "1.0.0", stored_settings(), SyncState{}, std::move(options));
    }
};

struct PatchCase {
    const char* name;
    const char* user; // the patch's `user` object
    std::function<void(UserConfig& expected)> change;
    bool marks_dictionary = false;
    int warnings = 0;
};

TEST_F(SettingsPatch, EachSectionCombinesByItsOwnRule)
{
    const PatchCase cases[] = {
        {"a hotkey alone", R"({"hotkey": "F9"})", [](UserConfig& c) { c.hotkey = "F9"; }},
        {"a mistyped limit is skipped, the rest applies", R"({"transcriptionHistoryLimit": "10", "hotkey": "F9"})",
         [](UserConfig& c) { c.hotkey = "F9"; }, false, 1},
        {"an indicator flag keeps the gradient and extra keys", R"({"indicator": {"magicFormatterDiffExpanded": false}})",
         [](UserConfig& c) { c.indicator.magicFormatterDiffExpanded = false; }},
        {"a partial gradient replaces the whole gradient", R"({"indicator": {"waveformGradient": {"color1": "#abcdef"}}})",
         [](UserConfig& c) { c.indicator.waveformGradient = WaveformGradient{.color1 = "#abcdef"}; }},
        {"dictionary entries replace, the version stays, marked even when equal",
         R"({"dictionary": {"entries": [{"id": "e1", "incorrect": "teh", "correction": "the", "matchMode": "word", "caseSensitive": false}]}})",
         [](UserConfig&) {}, true},
        {"a partial realtime section is read whole",
         R"({"realtimeTranscription": {"enabled": false}})",
         [](UserConfig& c) {
             c.realtimeTranscription = RealtimeTranscriptionSettings{};
             c.realtimeTranscription.enabled = false;
             c.realtimeTranscription.magicFormatterSilent = false;
         }},
        {"an unreadable default mode and new recent targets are ignored",
         R"({"textInsertion": {"paste": {"defaultMode": "clipboard", "recentTargets": [{"id": "x", "name": "X", "lastUsed": 1}]}}})",
         [](UserConfig&) {}},
        {"a default mode as a single-member object reads",
         R"({"textInsertion": {"paste": {"defaultMode": {"plainText": null}}, "tonePreset": "casual"}})",
         [](UserConfig& c) {
             c.textInsertion.paste.defaultMode = InsertionMode::PlainText;
             c.textInsertion.tonePreset = TonePreset::Casual;
         }},
        {"an empty mode map empties the per-application modes", R"({"textInsertion": {"paste": {"modeMap": {}}}})",
         [](UserConfig& c) { c.textInsertion.paste.modeMap = {}; }},
        {"a mode map of another type is ignored", R"({"textInsertion": {"paste": {"modeMap": []}}})",
         [](UserConfig&) {}},
        {"a text insertion that is not an object changes nothing", R"({"textInsertion": 5})", [](UserConfig&) {}},
        {"null unsets the name", R"({"userName": null})", [](UserConfig& c) { c.userName.reset(); }},
        {"unknown keys change nothing", R"({"noSuchKey": 1})", [](UserConfig&) {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(path);
        auto settings = make();
        UserConfig expected = stored_settings();
        test.change(expected);
        ov::log::Capture capture;
        EXPECT_TRUE(apply_settings_patch(*settings, Json{{"user", Json::parse(test.user)}}));
        EXPECT_EQ(serialize_user_config(settings->user_config()).dump(2), serialize_user_config(expected).dump(2));
        EXPECT_EQ(settings->get_sync_state().dictionaryDirty.value_or(false), test.marks_dictionary);
        std::size_t warnings = 0;
        for (const auto& record : capture.records())
            warnings += record.message.find("[E-CFG-03]") != std::string::npos;
        EXPECT_EQ(warnings, static_cast<std::size_t>(test.warnings));
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(SettingsPatch, APatchWithoutAUserObjectStillRewritesTheDocument)
{
    for (const char* patch : {"{}", R"({"version": 9, "sync": {"updatedAt": "x"}})", R"({"user": 4})", "[1]", "null"}) {
        SCOPED_TRACE(patch);
        fs::remove(path);
        auto settings = make();
        EXPECT_TRUE(apply_settings_patch(*settings, Json::parse(patch)));
        EXPECT_EQ(settings->user_config(), stored_settings());
        EXPECT_FALSE(settings->get_sync_state().updatedAt);
        EXPECT_TRUE(fs::exists(path));
    }
}

TEST_F(SettingsPatch, AFailedSaveLeavesTheSettingsAsTheyWere)
{
    fs::create_directories(path / "in-the-way");   // the document cannot replace a folder
    auto settings = make();
    EXPECT_FALSE(apply_settings_patch(*settings, Json::parse(R"({"user": {"hotkey": "F9", "dictionary": {"entries": []}}})")));
    EXPECT_EQ(settings->user_config(), stored_settings());
    EXPECT_FALSE(settings->get_sync_state().dictionaryDirty);
}

} // namespace
} // namespace ov::core
