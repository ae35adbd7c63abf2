#include "core/config/language_table.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"

#include <gtest/gtest.h>

namespace ov::core {
namespace {

constexpr const char* kDefaultDocument = R"({
  "version": 5,
  "user": {
    "language": "auto",
    "favoriteLanguages": [],
    "spelling": {},
    "muteSystemAudioDuringRecording": true,
    "pauseSensitivity": 3,
    "hotkey": "CommandOrControl+Space",
    "toggleRecordingHotkey": true,
    "cancelTranscriptionHotkey": "Escape",
    "repasteTranscriptionHotkey": "F8",
    "launchAtStartup": true,
    "appearance": "system",
    "releaseChannel": "stable",
    "automaticUpdatesEnabled": true,
    "aiCommandModesEnabled": true,
    "correctionLearningEnabled": true,
    "disableLocalTranscriptionHistory": false,
    "transcriptionHistoryLimit": 50,
    "saveRecordingsLocally": false,
    "hideLastTranscription": false,
    "realtimeTranscription": {
      "enabled": true,
      "autoFormatterEnabled": true,
      "magicFormatterEngine": "standard"
    },
    "dictionary": {
      "version": 1,
      "entries": []
    },
    "indicator": {
      "magicFormatterDiffExpanded": true,
      "waveformGradient": {
        "color1Enabled": true,
        "color1": "#8921e4",
        "color2Enabled": true,
        "color2": "#c9a2f2"
      }
    },
    "textInsertion": {
      "paste": {
        "defaultMode": "default",
        "modeMap": {},
        "recentTargets": []
      },
      "tonePreset": "formal"
    },
    "hooks": {
      "hooks": [],
      "timeoutMs": 5000
    }
  },
  "sync": {}
})";

TEST(SettingsDocument, DefaultsAreWrittenExactly)
{
    EXPECT_EQ(settings_document_text(default_user_config(), {}), kDefaultDocument);
    EXPECT_EQ(serialize_user_config(default_user_config()).size(), 24u);
}

TEST(SettingsDocument, DefaultsReadBackToDefaults)
{
    const Json document = Json::parse(kDefaultDocument);
    auto read = read_user_config_lenient(default_user_config(), document["user"]);
    EXPECT_TRUE(read.warnings.empty());
    EXPECT_EQ(settings_document_text(read.config, {}), kDefaultDocument);
}

TEST(SettingsDocument, SyncMembersAreWrittenWhenSet)
{
    const SyncState sync{.updatedAt = "2027-01-02T09:05:03.007Z", .dictionaryDirty = true};
    const Json document = settings_document(default_user_config(), sync);
    EXPECT_EQ(document["sync"].dump(), R"({"updatedAt":"2027-01-02T09:05:03.007Z","dictionaryDirty":true})");
}

TEST(SettingsDocument, StringsUseStandardEscapesAndRawUtf8)
{
    UserConfig c;
    c.userName = std::string("q\"b\\ \b\t\n\f\r \x01\x1f \x7f é \xE2\x80\xA8 /");
    const Json user = serialize_user_config(c);
    EXPECT_EQ(pretty_json_text(user["userName"]), "\"q\\\"b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f é \xE2\x80\xA8 /\"");
}

TEST(UserConfigEquality, TypingWpmHasThreeDistinctStates)
{
    UserConfig absent, null, number;
    null.typingWpm = std::optional<std::uint32_t>{};
    number.typingWpm = std::optional<std::uint32_t>(0);
    EXPECT_NE(absent, null);
    EXPECT_NE(null, number);
    EXPECT_EQ(serialize_user_config(null)["typingWpm"], Json(nullptr));
    EXPECT_FALSE(serialize_user_config(absent).contains("typingWpm"));
}

TEST(UserConfigEquality, MapsCompareWithoutOrderButByValue)
{
    UserConfig a, b;
    a.textInsertion.paste.modeMap.insert_or_assign("x", InsertionMode::Paste);
    a.textInsertion.paste.modeMap.insert_or_assign("y", InsertionMode::Type);
    b.textInsertion.paste.modeMap.insert_or_assign("y", InsertionMode::Type);
    b.textInsertion.paste.modeMap.insert_or_assign("x", InsertionMode::Paste);
    a.indicator.extra.insert_or_assign("pos", Json::parse(R"({"x": 1, "y": [1, 2]})"));
    b.indicator.extra.insert_or_assign("pos", Json::parse(R"({"y": [1, 2], "x": 1})"));
    EXPECT_TRUE(user_config_eq(a, b));

    b.indicator.extra.insert_or_assign("pos", Json::parse(R"({"y": [2, 1], "x": 1})"));
    EXPECT_FALSE(user_config_eq(a, b));
}

TEST(UserConfigEquality, ListsCompareInOrder)
{
    UserConfig a, b;
    a.favoriteLanguages = {"en", "de"};
    b.favoriteLanguages = {"de", "en"};
    EXPECT_FALSE(user_config_eq(a, b));
}

TEST(UserConfigWrittenForm, ExtraKeysFollowOwnKeysAndStrayKeysVanish)
{
    auto read = read_user_config_lenient(default_user_config(), Json::parse(R"({
        "realtimeTranscription": {"shape": 1, "enabled": true, "autoFormatterEnabled": true},
        "textInsertion": {"shape": 1},
        "shape": 1})"));
    const Json written = serialize_user_config(read.config);
    const auto& rt = written["realtimeTranscription"];
    EXPECT_EQ(std::prev(rt.end()).key(), "shape");
    EXPECT_FALSE(written["textInsertion"].contains("shape"));
    EXPECT_FALSE(written.contains("shape"));
}

TEST(UserConfigWrittenForm, OptionalMembersOfItemsAreLeftOutWhileUnset)
{
    UserConfig c;
    Hook hook;
    hook.id = "h";
    c.hooks.hooks.push_back(hook);
    DictionaryEntry entry;
    entry.id = "e";
    entry.incorrect = "a";
    entry.correction = "b";
    c.dictionary.entries.push_back(entry);
    const Json written = serialize_user_config(c);
    EXPECT_FALSE(written["hooks"]["hooks"][0].contains("name"));
    EXPECT_EQ(written["dictionary"]["entries"][0].dump(),
              R"({"id":"e","incorrect":"a","correction":"b","matchMode":"exact","caseSensitive":false})");
    EXPECT_FALSE(written["realtimeTranscription"].contains("magicFormatterSilent"));
}

TEST(LanguageTable, HoldsTheSupportedCodesInOrder)
{
    const auto table = language_table();
    ASSERT_EQ(table.size(), 101u);
    EXPECT_EQ(table.front().code, "auto");
    EXPECT_EQ(table[table.size() - 2].code, "yo");
    EXPECT_EQ(table.back().code, "lo");
    EXPECT_EQ(table.back().name, "Lao");
    EXPECT_EQ(language_display_name("en"), "English");
    EXPECT_EQ(language_display_name("auto"), "Automatic");
    for (const char* unknown : {"EN", " en", "keyboard", "", "jv"})
        EXPECT_FALSE(language_display_name(unknown)) << unknown;
    for (const char* known : {"jw", "yue", "haw"})
        EXPECT_TRUE(is_supported_language(known)) << known;
}

} // namespace
} // namespace ov::core
