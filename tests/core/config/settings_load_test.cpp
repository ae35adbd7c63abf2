#include "core/config/settings_load.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/user_config_json.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"

#include "support/deep_json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace ov::core {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::write_file;
using ov::log::Level;

ino_t inode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
}

// A settings file that uses every key, every section, extra keys and the
// string escapes, exactly as this program writes it.
constexpr const char* kFullDocument = R"({
  "version": 5,
  "user": {
    "language": "keyboard",
    "favoriteLanguages": [
      "de",
      "en",
      "de"
    ],
    "spelling": {
      "en": "en-GB",
      "pt": "pt-BR"
    },
    "inputDevice": "pulse:alsa_input.usb-Blue_Yeti",
    "muteSystemAudioDuringRecording": false,
    "pauseSensitivity": 5,
    "hotkey": " Super+D ",
    "secondaryHotkey": "",
    "toggleRecordingHotkey": false,
    "cancelTranscriptionHotkey": "Ctrl+Escape",
    "repasteTranscriptionHotkey": "F9",
    "launchAtStartup": false,
    "appearance": "dark",
    "releaseChannel": "beta",
    "automaticUpdatesEnabled": false,
    "userName": "Zoë \"Z\" \\ O'Brien\t\u0001",
    "typingWpm": null,
    "aiCommandModesEnabled": false,
    "correctionLearningEnabled": false,
    "disableLocalTranscriptionHistory": true,
    "transcriptionHistoryLimit": 5000,
    "saveRecordingsLocally": true,
    "hideLastTranscription": true,
    "lastSignInEmail": "zoe@example.org",
    "realtimeTranscription": {
      "enabled": false,
      "autoFormatterEnabled": true,
      "magicFormatterSilent": true,
      "magicFormatterCustomInstructions": "Write \"short\" sentences",
      "magicFormatterEngine": "classic",
      "futureOption": {
        "level": 2.5,
        "list": [
          1,
          -2,
          null,
          {}
        ]
      }
    },
    "dictionary": {
      "version": 3,
      "entries": [
        {
          "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
          "incorrect": "orvain",
          "correction": "Orvane",
          "matchMode": "smart",
          "caseSensitive": false
        },
        {
          "id": "x",
          "incorrect": "ΣΟΦΟΣ",
          "correction": "  ",
          "matchMode": "word",
          "caseSensitive": true
        }
      ]
    },
    "indicator": {
      "magicFormatterDiffExpanded": false,
      "waveformGradient": {
        "color1Enabled": false,
        "color1": "#ABCDEF",
        "color2Enabled": true,
        "color2": "#000000"
      },
      "placement": "cursor",
      "opacity": 0.75
    },
    "textInsertion": {
      "paste": {
        "defaultMode": "plainText",
        "modeMap": {
          "org.gnome.gedit": "type",
          "firefox": "paste"
        },
        "recentTargets": [
          {
            "id": "org.gnome.gedit",
            "name": "Text Editor",
            "lastUsed": 1797490000123
          }
        ]
      },
      "tonePreset": "veryCasual"
    },
    "hooks": {
      "hooks": [
        {
          "id": "h-1",
          "name": "Pause music",
          "trigger": "beforeStart",
          "os": "linux",
          "command": "playerctl pause",
          "enabled": true
        },
        {
          "id": "h-2",
          "trigger": "afterStop",
          "os": "linux",
          "command": "",
          "enabled": false
        }
      ],
      "timeoutMs": 60000
    },
    "lastSeenReleaseNotesVersion": "1.4.2"
  },
  "sync": {
    "updatedAt": "2026-12-15T19:45:07.123Z",
    "dictionaryDirty": true
  }
})";

class Load : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-load"};
    fs::path folder = dir.path();
    fs::path path = folder / "config.json";
    fs::path corrupted = folder / "config.corrupted.json";
    ov::log::Capture capture;

    std::shared_ptr<ConfigManager> load() { return load_settings(folder, "1.4.2"); }
};

TEST_F(Load, FullFileRoundTripsByteForByte)
{
    write_file(path, kFullDocument);
    auto m = load();
    EXPECT_EQ(capture.records().size(), 0u) << capture.records().front().message;
    ASSERT_TRUE(m->update([](UserConfig&, SyncState&) {}, SaveMode::Always));
    EXPECT_EQ(read_file(path), kFullDocument);
}

TEST_F(Load, DefaultsFileRoundTripsByteForByte)
{
    const auto defaults = settings_document_text(default_user_config(), {});
    write_file(path, defaults);
    auto m = load();
    EXPECT_EQ(m->user_config(), default_user_config());
    ASSERT_TRUE(m->update([](UserConfig&, SyncState&) {}, SaveMode::Always));
    EXPECT_EQ(read_file(path), defaults);
}

TEST_F(Load, UnchangedSettingsAreNotWritten)
{
    write_file(path, kFullDocument);
    auto m = load();
    const auto before = inode_of(path);
    EXPECT_TRUE(m->set_language("keyboard"));
    m->set_tone_preset(TonePreset::VeryCasual);
    EXPECT_EQ(inode_of(path), before);
}

TEST_F(Load, MissingFileGivesDefaultsAndWritesNothing)
{
    auto m = load();
    EXPECT_EQ(m->user_config(), default_user_config());
    EXPECT_TRUE(capture.contains(Level::Info, "Config file does not exist, using defaults"));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(m->settings_path(), path);
    EXPECT_EQ(m->app_version(), "1.4.2");
}

// A settings document whose deepest value sits `depth` containers down, in an
// extra key of a section, which is carried along.
std::string document_nested(std::size_t depth)
{
    return R"({"version": 5, "user": {"realtimeTranscription": {"enabled": true, "autoFormatterEnabled": true, )"
           R"("nested": )" +
           ov::test::nested_arrays(depth - 3) + "}}}";
}

constexpr const char* kTooDeep = "Settings file unreadable (nested too deeply); backed up and reset to defaults [E-CFG-05]";

TEST_F(Load, DocumentNestedToTheLimitIsReadAndItsExtraKeyKept)
{
    write_file(path, document_nested(ov::json::kMaxDepth));
    auto m = load();
    EXPECT_FALSE(fs::exists(corrupted));
    ASSERT_TRUE(m->update([](UserConfig&, SyncState&) {}, SaveMode::Always));
    const auto written = nlohmann::ordered_json::parse(read_file(path));
    EXPECT_EQ(written["user"]["realtimeTranscription"]["nested"],
              nlohmann::ordered_json::parse(ov::test::nested_arrays(ov::json::kMaxDepth - 3)));
}

TEST_F(Load, ChangeThatWouldWriteAFileOverTheSizeLimitIsNotSavedAndRolledBack)
{
    write_file(path, kFullDocument);
    auto m = load();
    const auto before = m->user_config();
    EXPECT_FALSE(m->update([](UserConfig& user, SyncState&) { user.userName = std::string(kMaxSettingsFileBytes, 'a'); },
                           SaveMode::ChangeOnly));
    EXPECT_TRUE(capture.contains(Level::Error, "Could not save settings (file too large) [E-CFG-08]"));
    EXPECT_EQ(m->user_config(), before);
    EXPECT_EQ(read_file(path), kFullDocument);
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    const char* message;
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedFile : public Load, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFile, IsCopiedAsideLeftInPlaceAndDefaultsUsed)
{
    const auto& c = GetParam();
    write_file(path, c.bytes);
    auto m = load();
    EXPECT_EQ(m->user_config(), default_user_config());
    EXPECT_TRUE(capture.contains(Level::Error, c.message)) << c.name;
    EXPECT_TRUE(capture.contains(Level::Info, "Backed up settings file to " + corrupted.string()));
    EXPECT_EQ(read_file(corrupted), c.bytes);
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_TRUE(m->saves_allowed());
}

constexpr const char* kNoSection = "Settings file has no settings section; backed up and reset to defaults [E-CFG-06]";

const DamagedCase kDamaged[] = {
    {"TopLevelArray", R"([{"user": {}}])", kNoSection},
    {"TopLevelString", R"("user")", kNoSection},
    {"OnlyVersion", R"({"version": 5})", kNoSection},
    {"UserIsAString", R"({"version": 5, "user": "me"})", kNoSection},
    {"InvalidJson", R"({"version": 5, "user": {)",
     "Settings file unreadable (invalid JSON); backed up and reset to defaults [E-CFG-05]"},
    {"Empty", "", "Settings file unreadable (invalid JSON); backed up and reset to defaults [E-CFG-05]"},
    {"NotUtf8", std::string("{\"version\": 5, \"user\": {\"userName\": \"\xff\xfe\"}}"),
     "Settings file unreadable (invalid data); backed up and reset to defaults [E-CFG-05]"},
    {"NestedOnePastTheLimit", document_nested(ov::json::kMaxDepth + 1), kTooDeep},
    // Found by fuzzing: it parsed, so it was kept, and every start overflowed the stack copying it.
    {"NestedFiftyThousandDeep", document_nested(50'000), kTooDeep},
    {"OverTheSizeLimit", "{\"version\": 5, \"user\": {}}" + std::string(kMaxSettingsFileBytes, ' '),
     "Settings file unreadable (file too large); backed up and reset to defaults [E-CFG-05]"},
};
INSTANTIATE_TEST_SUITE_P(Load, DamagedFile, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Load, SecondDamagedStartReplacesTheEarlierCopy)
{
    write_file(path, "first damage");
    (void)load();
    write_file(path, "second damage");
    (void)load();
    EXPECT_EQ(read_file(corrupted), "second damage");
}

TEST_F(Load, DocumentWithoutVersionIsMigratedWithAByteIdenticalBackup)
{
    const std::string v1 = R"({"user": {"language": "de", "repasteTranscriptionHotkey": " CommandOrControl+Alt+V ",
        "realtimeTranscription": {"enabled": false, "magicFormatterSilent": true, "x": 1}, "hotkey": "Alt+Space"},
        "sync": {"updatedAt": "  2026-01-01T10:00:00+01:00 ", "dictionaryDirty": false}})";
    write_file(path, v1);
    auto m = load();
    EXPECT_TRUE(capture.contains(Level::Info, "Migrating config from v1 to v5"));
    EXPECT_EQ(read_file(folder / "config.v1.backup.json"), v1);

    const auto written = Json::parse(read_file(path));
    EXPECT_EQ(written["version"], 5);
    EXPECT_EQ(written["user"]["language"], "de");
    EXPECT_EQ(written["user"]["hotkey"], "Alt+Space");
    EXPECT_EQ(written["user"]["repasteTranscriptionHotkey"], "F8");
    EXPECT_EQ(written["user"]["realtimeTranscription"].dump(),
              R"({"enabled":false,"autoFormatterEnabled":true,"magicFormatterEngine":"standard"})");
    EXPECT_EQ(written["sync"].dump(), R"({"updatedAt":"2026-01-01T10:00:00+01:00"})");
    EXPECT_EQ(read_file(path), settings_document_text(m->user_config(), m->get_sync_state()));
}

struct MigrationCase {
    const char* name;
    const char* document;
    const char* backup; // file name of the backup, or "" for none
    const char* pointer;
    const char* expected;
};

void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class Migration : public Load, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(Migration, AppliesTheStepsOfItsVersion)
{
    const auto& c = GetParam();
    write_file(path, c.document);
    auto m = load();
    const bool migrated = *c.backup != '\0';
    if (migrated) {
        EXPECT_EQ(read_file(folder / c.backup), c.document);
        EXPECT_EQ(Json::parse(read_file(path))["version"], 5);
    } else {
        EXPECT_EQ(read_file(path), c.document);
        EXPECT_FALSE(capture.contains(Level::Info, "Migrating"));
    }
    const Json user = serialize_user_config(m->user_config());
    EXPECT_EQ(user.at(Json::json_pointer(c.pointer)), Json::parse(c.expected)) << user.dump();
}

const MigrationCase kMigrations[] = {
    {"V2OldRepasteHotkeyBecomesF8", R"({"version": 2, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})",
     "config.v2.backup.json", "/repasteTranscriptionHotkey", R"("F8")"},
    {"V2OtherRepasteHotkeyKept", R"({"version": 2, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+B"}})",
     "config.v2.backup.json", "/repasteTranscriptionHotkey", R"("CommandOrControl+Alt+B")"},
    {"V3RealtimeReducedToTwoSwitches",
     R"({"version": 3, "user": {"realtimeTranscription": {"enabled": false, "magicFormatterSilent": true}}})",
     "config.v3.backup.json", "/realtimeTranscription",
     R"({"enabled": false, "autoFormatterEnabled": true, "magicFormatterEngine": "standard"})"},
    {"V3RealtimeEnabledAsStringGivesTrue", R"({"version": 3, "user": {"realtimeTranscription": {"enabled": "no"}}})",
     "config.v3.backup.json", "/realtimeTranscription/enabled", "true"},
    {"V3WithoutRealtimeGivesBothOn", R"({"version": 3, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})",
     "config.v3.backup.json", "/realtimeTranscription",
     R"({"enabled": true, "autoFormatterEnabled": true, "magicFormatterEngine": "standard"})"},
    {"V4OnlyRewrites", R"({"version": 4, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})",
     "config.v4.backup.json", "/repasteTranscriptionHotkey", R"("CommandOrControl+Alt+V")"},
    {"V4Point5KeepsRealtimeExtras",
     R"({"version": 4.5, "user": {"realtimeTranscription": {"enabled": true, "autoFormatterEnabled": false, "k": 1}}})",
     "config.v4.5.backup.json", "/realtimeTranscription/k", "1"},
    {"VersionAsTextCountsAsOne", R"({"version": "5", "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})",
     "config.v1.backup.json", "/repasteTranscriptionHotkey", R"("F8")"},
    {"V7ReadWithoutMigration", R"({"version": 7, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})",
     "", "/repasteTranscriptionHotkey", R"("CommandOrControl+Alt+V")"},
};
INSTANTIATE_TEST_SUITE_P(Load, Migration, ::testing::ValuesIn(kMigrations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Load, SyncStateIsValidatedAndMissingLanguageReported)
{
    write_file(path, R"({"version": 5, "user": {"hooks": "x", "hotkey": "Alt+H"},
        "sync": {"updatedAt": "yesterday", "dictionaryDirty": true}})");
    auto m = load();
    EXPECT_FALSE(m->get_sync_state().updatedAt);
    EXPECT_EQ(m->get_sync_state().dictionaryDirty, true);
    EXPECT_EQ(m->user_config().hotkey, "Alt+H");
    EXPECT_TRUE(capture.contains(Level::Warn, "Language setting missing; reset to auto [E-CFG-02]"));
    const auto records = capture.records();
    const auto wrong_type = std::ranges::count_if(records, [](const ov::log::Record& r) {
        return r.target == "ov_core::config::policy" && r.message == "A setting had the wrong type and was ignored [E-CFG-03]";
    });
    EXPECT_EQ(wrong_type, 1);
}

TEST_F(Load, WrongTypedLanguageIsNotReportedAsMissing)
{
    write_file(path, R"({"version": 5, "user": {"language": 7}})");
    (void)load();
    EXPECT_FALSE(capture.contains(Level::Warn, "[E-CFG-02]"));
    EXPECT_TRUE(capture.contains(Level::Warn, "[E-CFG-03]"));
}

TEST_F(Load, UnreadableFileThatCannotBeCopiedIsNeverOverwritten)
{
    write_file(path, kFullDocument);
    ov::test::hand_over_to_unprivileged(folder);
    fs::permissions(path, fs::perms::none);
    const int result = ov::test::run_unprivileged([&] {
        ov::log::Capture child;
        auto m = load();
        if (!child.contains(Level::Error,
                            "Settings file unreadable (permission denied); backed up and reset to defaults [E-CFG-05]"))
            return 1;
        if (!child.contains(Level::Warn, "Could not back up settings file (permission denied) [E-CFG-07]"))
            return 2;
        if (m->saves_allowed() || !m->set_language("fr"))
            return 3;
        if (m->get_language_setting() != "fr")
            return 4;
        return 0;
    });
    fs::permissions(path, fs::perms(0600));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(path), kFullDocument);
}

TEST_F(Load, MigrationInAReadOnlyFolderStillUsesTheMigratedSettings)
{
    write_file(path, R"({"version": 2, "user": {"repasteTranscriptionHotkey": "CommandOrControl+Alt+V"}})");
    ov::test::hand_over_to_unprivileged(folder);
    fs::permissions(folder, fs::perms(0500));
    const int result = ov::test::run_unprivileged([&] {
        ov::log::Capture child;
        auto m = load();
        if (!child.contains(Level::Warn, "Could not back up settings file (permission denied) [E-CFG-07]"))
            return 1;
        if (!child.contains(Level::Error, "Could not save settings (permission denied) [E-CFG-08]"))
            return 2;
        if (m->user_config().repasteTranscriptionHotkey != "F8")
            return 3;
        return 0;
    });
    fs::permissions(folder, fs::perms(0700));
    EXPECT_EQ(result, 0);
}

TEST(BackupNames, UseTheShortestVersionText)
{
    EXPECT_EQ(migration_backup_suffix(1), ".v1.backup.json");
    EXPECT_EQ(migration_backup_suffix(2.5), ".v2.5.backup.json");
    EXPECT_EQ(backup_path_for("/x/config.json", ".corrupted.json"), fs::path("/x/config.corrupted.json"));
}

} // namespace
} // namespace ov::core
