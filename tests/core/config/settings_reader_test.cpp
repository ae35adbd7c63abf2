#include "core/config/settings_reader.hpp"
#include "core/config/user_config_json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace ov::core {
namespace {

constexpr const char* kWrongType = "A setting had the wrong type and was ignored [E-CFG-03]";

Json read_from_defaults(const Json& patch, ReadWarnings* warnings = nullptr)
{
    auto read = read_user_config_lenient(default_user_config(), patch);
    if (warnings)
        *warnings = read.warnings;
    return serialize_user_config(read.config);
}

// One damaged or unusual member of `user` and what the reader makes of it.
struct ReaderCase {
    const char* name;
    const char* patch;    // the user object as JSON text
    const char* pointer;  // where to look in the written record
    const char* expected; // JSON text of the value there, or "absent"
    std::vector<std::string> warnings;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsMemberAsTheRulesSay)
{
    const auto& c = GetParam();
    ReadWarnings warnings;
    const Json written = read_from_defaults(Json::parse(c.patch), &warnings);
    const Json::json_pointer ptr(c.pointer);
    if (std::string_view(c.expected) == "absent") {
        EXPECT_FALSE(written.contains(ptr)) << written.dump();
    } else {
        ASSERT_TRUE(written.contains(ptr)) << written.dump();
        EXPECT_EQ(written.at(ptr), Json::parse(c.expected)) << written.at(ptr).dump();
    }
    EXPECT_EQ(warnings, c.warnings);
}

const ReaderCase kNumbers[] = {
    {"PauseHalfRoundsUp", R"({"pauseSensitivity": 2.5})", "/pauseSensitivity", "3", {}},
    {"PauseZeroClampsToOne", R"({"pauseSensitivity": 0})", "/pauseSensitivity", "1", {}},
    {"PauseNineClampsToFive", R"({"pauseSensitivity": 9})", "/pauseSensitivity", "5", {}},
    {"PauseHugeClamps", R"({"pauseSensitivity": 1e300})", "/pauseSensitivity", "5", {}},
    {"PauseNegativeHugeClamps", R"({"pauseSensitivity": -1e300})", "/pauseSensitivity", "1", {}},
    {"PauseAsDigitStringRefused", R"({"pauseSensitivity": "4"})", "/pauseSensitivity", "3", {kWrongType}},
    {"WpmFiveClampsToTen", R"({"typingWpm": 5})", "/typingWpm", "10", {}},
    {"Wpm250ClampsTo200", R"({"typingWpm": 250})", "/typingWpm", "200", {}},
    {"WpmNullIsKept", R"({"typingWpm": null})", "/typingWpm", "null", {}},
    {"WpmStringRefused", R"({"typingWpm": "60"})", "/typingWpm", "absent", {kWrongType}},
    {"WpmHugeUnsignedClamps", R"({"typingWpm": 18446744073709551615})", "/typingWpm", "200", {}},
    {"HistoryLimitClampsHigh", R"({"transcriptionHistoryLimit": 10000})", "/transcriptionHistoryLimit", "5000", {}},
    {"HistoryLimitSmallFractionClampsToOne", R"({"transcriptionHistoryLimit": 0.4})", "/transcriptionHistoryLimit",
     "1", {}},
    {"HistoryLimitNegativeClampsToOne", R"({"transcriptionHistoryLimit": -7})", "/transcriptionHistoryLimit", "1", {}},
    {"DictionaryVersionNegative", R"({"dictionary": {"version": -3}})", "/dictionary/version", "0", {}},
    {"DictionaryVersionTruncates", R"({"dictionary": {"version": 2.9}})", "/dictionary/version", "2", {}},
    {"DictionaryVersionHuge", R"({"dictionary": {"version": 1e20}})", "/dictionary/version", "4294967295", {}},
    {"HookTimeoutClampsLow", R"({"hooks": {"timeoutMs": 50}})", "/hooks/timeoutMs", "100", {}},
    {"HookTimeoutClampsHigh", R"({"hooks": {"timeoutMs": 70000}})", "/hooks/timeoutMs", "60000", {}},
    {"RecentTargetNegativeLastUsed", R"({"textInsertion": {"paste": {"recentTargets": [{"id": "a", "lastUsed": -5}]}}})",
     "/textInsertion/paste/recentTargets/0/lastUsed", "0", {}},
    {"RecentTargetHugeLastUsed", R"({"textInsertion": {"paste": {"recentTargets": [{"id": "a", "lastUsed": 1e30}]}}})",
     "/textInsertion/paste/recentTargets/0/lastUsed", "18446744073709551615", {}},
    {"RecentTargetFractionTruncates",
     R"({"textInsertion": {"paste": {"recentTargets": [{"id": "a", "lastUsed": 1734.9}]}}})",
     "/textInsertion/paste/recentTargets/0/lastUsed", "1734", {}},
};
INSTANTIATE_TEST_SUITE_P(Numbers, ReaderTable, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return std::string(info.param.name); });

const ReaderCase kTypes[] = {
    {"MuteNullRefused", R"({"muteSystemAudioDuringRecording": null})", "/muteSystemAudioDuringRecording", "true",
     {kWrongType}},
    {"SecondaryNullRefused", R"({"secondaryHotkey": null})", "/secondaryHotkey", "absent", {kWrongType}},
    {"SecondaryTrimmed", R"({"secondaryHotkey": "  Alt+X \t"})", "/secondaryHotkey", R"("Alt+X")", {}},
    {"SecondaryEmptyKept", R"({"secondaryHotkey": "   "})", "/secondaryHotkey", R"("")", {}},
    {"HotkeyNotTrimmed", R"({"hotkey": "  Alt+Y  "})", "/hotkey", R"("  Alt+Y  ")", {}},
    {"CancelTrimmed", R"({"cancelTranscriptionHotkey": "\u00a0Escape\u3000"})", "/cancelTranscriptionHotkey",
     R"("Escape")", {}},
    {"EmailNullUnsets", R"({"lastSignInEmail": null})", "/lastSignInEmail", "absent", {}},
    {"UserNameEmptyKept", R"({"userName": ""})", "/userName", R"("")", {}},
    {"UserNameNumberRefused", R"({"userName": 5})", "/userName", "absent", {kWrongType}},
    {"InputDeviceWithoutColonUnsets", R"({"inputDevice": "usb mic"})", "/inputDevice", "absent", {}},
    {"InputDeviceWithColonKept", R"({"inputDevice": "pulse: USB Mic "})", "/inputDevice", R"("pulse: USB Mic ")", {}},
    {"HooksAsStringRefused", R"({"hooks": "none"})", "/hooks", R"({"hooks": [], "timeoutMs": 5000})", {kWrongType}},
    {"DictionaryAsArrayRefused", R"({"dictionary": []})", "/dictionary", R"({"version": 1, "entries": []})",
     {kWrongType}},
    {"UnknownTopLevelKeyVanishes", R"({"somethingNew": 1})", "/somethingNew", "absent", {}},
    {"SpellingArrayGivesEmptyMap", R"({"spelling": ["en-GB"]})", "/spelling", "{}", {}},
    {"SpellingFiltered",
     R"({"spelling": {"en": "en-GB", "de": "en-US", "fr": "fr", "pt": 3, "xx": "xx-Y", "es": "es-"}})", "/spelling",
     R"({"en": "en-GB", "es": "es-"})", {}},
};
INSTANTIATE_TEST_SUITE_P(Types, ReaderTable, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

const ReaderCase kEnumerations[] = {
    {"AppearanceCapitalGivesSystem", R"({"appearance": "Dark"})", "/appearance", R"("system")", {}},
    {"AppearanceObjectForm", R"({"appearance": {"dark": null}})", "/appearance", R"("dark")", {}},
    {"AppearanceObjectWithValueRefused", R"({"appearance": {"dark": true}})", "/appearance", R"("system")",
     {kWrongType}},
    {"AppearanceObjectTwoMembersRefused", R"({"appearance": {"dark": null, "light": null}})", "/appearance",
     R"("system")", {kWrongType}},
    {"AppearanceNumberRefused", R"({"appearance": 1})", "/appearance", R"("system")", {kWrongType}},
    {"ChannelOtherTextStable", R"({"releaseChannel": "nightly"})", "/releaseChannel", R"("stable")", {}},
    {"ChannelObjectBeta", R"({"releaseChannel": {"beta": null}})", "/releaseChannel", R"("beta")", {}},
    {"EngineObjectClassic", R"({"realtimeTranscription": {"enabled": true, "autoFormatterEnabled": true,
        "magicFormatterEngine": {"classic": null}}})",
     "/realtimeTranscription/magicFormatterEngine", R"("classic")", {}},
    {"EngineUnknownStandard", R"({"realtimeTranscription": {"magicFormatterEngine": "turbo"}})",
     "/realtimeTranscription/magicFormatterEngine", R"("standard")", {}},
    {"ToneCapitalFormal", R"({"textInsertion": {"tonePreset": "Casual"}})", "/textInsertion/tonePreset",
     R"("formal")", {}},
    {"ToneObjectFormIsNotAccepted", R"({"textInsertion": {"tonePreset": {"casual": null}}})",
     "/textInsertion/tonePreset", R"("formal")", {}},
    {"ToneVeryCasual", R"({"textInsertion": {"tonePreset": "veryCasual"}})", "/textInsertion/tonePreset",
     R"("veryCasual")", {}},
    {"DefaultModeObjectForm", R"({"textInsertion": {"paste": {"defaultMode": {"plainText": null}}}})",
     "/textInsertion/paste/defaultMode", R"("plainText")", {}},
    {"DefaultModeUnknownFallsBack", R"({"textInsertion": {"paste": {"defaultMode": "clipboard"}}})",
     "/textInsertion/paste/defaultMode", R"("default")", {}},
    {"PasteAsArrayGivesDefaults", R"({"textInsertion": {"paste": [1], "tonePreset": "casual"}})", "/textInsertion",
     R"({"paste": {"defaultMode": "default", "modeMap": {}, "recentTargets": []}, "tonePreset": "casual"})", {}},
};
INSTANTIATE_TEST_SUITE_P(Enumerations, ReaderTable, ::testing::ValuesIn(kEnumerations),
                         [](const auto& info) { return std::string(info.param.name); });

const ReaderCase kMaps[] = {
    {"ModeMapNamesTrimmedUnsafeAndBadDropped",
     R"({"textInsertion": {"paste": {"modeMap": {" firefox ": "paste", "__proto__": "type", "prototype": "type",
        "constructor": "type", "  ": "type", "gedit": "typewriter", "kate": {"type": null}}}}})",
     "/textInsertion/paste/modeMap", R"({"firefox": "paste", "kate": "type"})", {}},
    {"ModeMapRepeatedTrimmedNameReplacesInPlace",
     R"({"textInsertion": {"paste": {"modeMap": {"a": "paste", "b": "type", " a": "plainText"}}}})",
     "/textInsertion/paste/modeMap", R"({"a": "plainText", "b": "type"})", {}},
    {"WaylandGenericBecomesDefaultMode",
     R"({"textInsertion": {"paste": {"defaultMode": "paste", "modeMap": {"wayland-generic": "type", "x": "paste"},
        "recentTargets": [{"id": "wayland-generic", "name": "W"}, {"id": " y ", "name": "  "}]}}})",
     "/textInsertion/paste",
     R"({"defaultMode": "type", "modeMap": {"x": "paste"}, "recentTargets": [{"id": "y", "name": "Unknown application", "lastUsed": 0}]})",
     {}},
    {"RecentTargetsUnsafeIdDropped",
     R"({"textInsertion": {"paste": {"recentTargets": [{"id": "constructor"}, {"name": "no id"}, 7,
        {"id": "b", "name": " Bee ", "lastUsed": 3, "extra": 1}]}}})",
     "/textInsertion/paste/recentTargets", R"([{"id": "b", "name": "Bee", "lastUsed": 3}])", {}},
};
INSTANTIATE_TEST_SUITE_P(Maps, ReaderTable, ::testing::ValuesIn(kMaps),
                         [](const auto& info) { return std::string(info.param.name); });

const ReaderCase kSections[] = {
    {"RealtimeOldShapeDropsExtrasAndSetsSilent", R"({"realtimeTranscription": {"enabled": false, "future": 1}})",
     "/realtimeTranscription",
     R"({"enabled": false, "autoFormatterEnabled": true, "magicFormatterSilent": false, "magicFormatterEngine": "standard"})",
     {}},
    {"RealtimeExtraKeptAfterOwnKeys",
     R"({"realtimeTranscription": {"future": {"b": 1, "a": [2.5]}, "enabled": false, "autoFormatterEnabled": true}})",
     "/realtimeTranscription",
     R"({"enabled": false, "autoFormatterEnabled": true, "magicFormatterEngine": "standard", "future": {"b": 1, "a": [2.5]}})",
     {}},
    {"IndicatorExtraKept", R"({"indicator": {"position": "top", "magicFormatterDiffExpanded": "no"}})", "/indicator",
     R"({"magicFormatterDiffExpanded": true, "waveformGradient": {"color1Enabled": true, "color1": "#8921e4",
        "color2Enabled": true, "color2": "#c9a2f2"}, "position": "top"})",
     {}},
    {"ColoursValidatedAndOneKeptOn",
     R"({"indicator": {"waveformGradient": {"color1Enabled": false, "color2Enabled": false, "color1": "#ABCDEF",
        "color2": "#12345g", "junk": 1}}})",
     "/indicator/waveformGradient",
     R"({"color1Enabled": true, "color1": "#ABCDEF", "color2Enabled": false, "color2": "#c9a2f2"})", {}},
    {"ColourTooLongOrWithoutHash",
     R"({"indicator": {"waveformGradient": {"color1": "#1234567", "color2": "1234567"}}})",
     "/indicator/waveformGradient",
     R"({"color1Enabled": true, "color1": "#8921e4", "color2Enabled": true, "color2": "#c9a2f2"})", {}},
    {"HooksItemsFiltered",
     R"({"hooks": {"hooks": [
        {"id": "h1", "name": "  ", "trigger": "beforeStart", "os": "linux", "command": "echo", "enabled": "no"},
        {"id": "h2", "trigger": "afterStop", "os": "beos", "command": "x"},
        {"id": "h3", "os": "linux"},
        {"id": "h4", "name": " n ", "trigger": "afterStop", "os": "darwin", "enabled": false, "extra": 1}]}})",
     "/hooks/hooks",
     R"([{"id": "h1", "trigger": "beforeStart", "os": "linux", "command": "echo", "enabled": true},
         {"id": "h4", "name": " n ", "trigger": "afterStop", "os": "darwin", "command": "", "enabled": false}])",
     {}},
    {"EntriesDedupedIntoFirst",
     R"({"dictionary": {"entries": [
        {"id": "first", "incorrect": "colour", "correction": "color"},
        {"id": "second", "incorrect": "COLOUR", "correction": "Colour!", "matchMode": "exact"}]}})",
     "/dictionary/entries",
     R"([{"id": "first", "incorrect": "COLOUR", "correction": "Colour!", "matchMode": "exact", "caseSensitive": false}])",
     {}},
    {"EntriesUnusableDropped",
     R"({"dictionary": {"entries": [
        {"id": "a", "incorrect": "x", "correction": ""},
        {"id": "b", "incorrect": "   ", "correction": "y"},
        {"id": "c", "incorrect": " z ", "correction": "  ", "caseSensitive": "true", "matchMode": "Smart"},
        {"id": "d", "incorrect": "w", "correction": "v", "caseSensitive": true, "matchMode": "word", "x": 1}]}})",
     "/dictionary/entries",
     R"([{"id": "c", "incorrect": "z", "correction": "  ", "matchMode": "exact", "caseSensitive": false},
         {"id": "d", "incorrect": "w", "correction": "v", "matchMode": "word", "caseSensitive": true}])",
     {}},
    {"CaseSensitiveEntriesAreDistinct",
     R"({"dictionary": {"entries": [
        {"id": "a", "incorrect": "Go", "correction": "go", "caseSensitive": true},
        {"id": "b", "incorrect": "GO", "correction": "go", "caseSensitive": true}]}})",
     "/dictionary/entries/1/id", R"("b")", {}},
};
INSTANTIATE_TEST_SUITE_P(Sections, ReaderTable, ::testing::ValuesIn(kSections),
                         [](const auto& info) { return std::string(info.param.name); });

const ReaderCase kLanguages[] = {
    {"KeyboardPasses", R"({"language": "keyboard"})", "/language", R"("keyboard")", {}},
    {"CapitalCodeReset", R"({"language": "EN"})", "/language", R"("auto")",
     {"Unsupported language setting \"EN\" reset to auto [E-CFG-01]"}},
    {"RegionSubtagReset", R"({"language": "en-US"})", "/language", R"("auto")",
     {"Unsupported language setting \"en-US\" reset to auto [E-CFG-01]"}},
    {"LeadingSpaceReset", R"({"language": " en"})", "/language", R"("auto")",
     {"Unsupported language setting \" en\" reset to auto [E-CFG-01]"}},
    {"EmptyReset", R"({"language": ""})", "/language", R"("auto")",
     {"Unsupported language setting \"\" reset to auto [E-CFG-01]"}},
    {"LongTextQuotedToSixteenCharacters", R"({"language": "ééééééééééééééééééééxyz"})", "/language", R"("auto")",
     {"Unsupported language setting \"éééééééééééééééé\" reset to auto [E-CFG-01]"}},
    {"NumberRefused", R"({"language": 3})", "/language", R"("auto")", {kWrongType}},
    {"FavouritesFiltered", R"({"favoriteLanguages": ["de", "de", "DE", 3, "auto", "keyboard"]})",
     "/favoriteLanguages", R"(["de", "de", "auto"])",
     {"Removed unsupported favourite language \"DE\" [E-CFG-04]", "Removed unsupported favourite language 3 [E-CFG-04]",
      "Removed unsupported favourite language \"keyboard\" [E-CFG-04]"}},
    {"FavouritesStringRefused", R"({"favoriteLanguages": "de"})", "/favoriteLanguages", "[]", {kWrongType}},
    {"JavaneseIsJw", R"({"favoriteLanguages": ["jw", "jv", "yue", "haw"]})", "/favoriteLanguages",
     R"(["jw", "yue", "haw"])", {"Removed unsupported favourite language \"jv\" [E-CFG-04]"}},
};
INSTANTIATE_TEST_SUITE_P(Languages, ReaderTable, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TolerantMerge, OneRefusedMemberCostsOnlyThatKeyWithOneWarning)
{
    UserConfig base;
    base.hotkey = "Alt+Q";
    base.pauseSensitivity = 4;
    auto read = read_user_config_lenient(base, Json::parse(R"({"pauseSensitivity": "2", "hotkey": "Alt+W",
        "unknown": true})"));
    EXPECT_EQ(read.config.pauseSensitivity, 4);
    EXPECT_EQ(read.config.hotkey, "Alt+W");
    EXPECT_EQ(read.warnings, std::vector<std::string>{kWrongType});
}

TEST(TolerantMerge, PatchCanUnsetOmittedKeysOfTheBase)
{
    UserConfig base;
    base.lastSignInEmail = "a@b.c";
    base.inputDevice = "alsa:hw0";
    base.typingWpm = std::optional<std::uint32_t>(60);
    auto read = read_user_config_lenient(base, Json::parse(R"({"lastSignInEmail": null, "inputDevice": "none"})"));
    EXPECT_FALSE(read.config.lastSignInEmail);
    EXPECT_FALSE(read.config.inputDevice);
    EXPECT_EQ(read.config.typingWpm, base.typingWpm);
}

TEST(TolerantMerge, CleanedValuesAreNotReportedTwice)
{
    auto read = read_user_config_lenient(default_user_config(),
                                         Json::parse(R"({"language": "xx", "favoriteLanguages": ["yy"]})"));
    EXPECT_EQ(read.warnings.size(), 2u);
}

TEST(TolerantMerge, NewEntriesGetVersionFourIds)
{
    auto read = read_user_config_lenient(
        default_user_config(),
        Json::parse(R"({"dictionary": {"entries": [{"incorrect": "a", "correction": "b", "id": "  "}]},
            "hooks": {"hooks": [{"trigger": "afterStop", "os": "linux"}]}})"));
    const std::regex uuid_v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    ASSERT_EQ(read.config.dictionary.entries.size(), 1u);
    EXPECT_TRUE(std::regex_match(read.config.dictionary.entries[0].id, uuid_v4));
    ASSERT_EQ(read.config.hooks.hooks.size(), 1u);
    EXPECT_TRUE(std::regex_match(read.config.hooks.hooks[0].id, uuid_v4));
    EXPECT_NE(read.config.dictionary.entries[0].id, read.config.hooks.hooks[0].id);
}

TEST(TolerantMerge, NonFiniteNumbersAreClampedWithoutOverflow)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Json patch = {{"pauseSensitivity", nan}, {"typingWpm", inf}, {"transcriptionHistoryLimit", -inf},
                  {"dictionary", {{"version", nan}}}, {"hooks", {{"timeoutMs", inf}}}};
    patch["textInsertion"]["paste"]["recentTargets"] = Json::array({{{"id", "a"}, {"lastUsed", inf}},
                                                                    {{"id", "b"}, {"lastUsed", nan}}});
    const auto read = read_user_config_lenient(default_user_config(), patch);
    const auto& c = read.config;
    EXPECT_EQ(c.pauseSensitivity, 1);
    EXPECT_EQ(c.typingWpm, std::optional<std::optional<std::uint32_t>>(200u));
    EXPECT_EQ(c.transcriptionHistoryLimit, 1u);
    EXPECT_EQ(c.dictionary.version, 0u);
    EXPECT_EQ(c.hooks.timeoutMs, 60000u);
    ASSERT_EQ(c.textInsertion.paste.recentTargets.size(), 2u);
    EXPECT_EQ(c.textInsertion.paste.recentTargets[0].lastUsed, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(c.textInsertion.paste.recentTargets[1].lastUsed, 0u);
    EXPECT_TRUE(read.warnings.empty());
}

TEST(FieldIndex, FollowsWrittenOrderAndIsExact)
{
    EXPECT_EQ(user_config_field_index("language"), 0);
    EXPECT_EQ(user_config_field_index("lastSeenReleaseNotesVersion"), 29);
    EXPECT_EQ(user_config_field_index("Language"), 30);
    EXPECT_EQ(user_config_field_index(""), 30);
}

TEST(FieldRead, FailsAsAWholeOnOneRefusedKey)
{
    ReadWarnings warnings;
    EXPECT_FALSE(read_user_config_fields(Json::parse(R"({"hotkey": "A", "launchAtStartup": 1})"), warnings));
}

struct InstructionsCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(CustomInstructions, BlanksAndQuotesCollapseAndLongTextsAreUnset)
{
    const std::string bmp200(200, 'a');
    const std::string astral = std::string(199, 'a') + "\xF0\x9F\x98\x80"; // 199 + 2 UTF-16 units
    const InstructionsCase cases[] = {
        {"  a\n\n\tb  ", "a b"},
        {"say \"\"hi\"\"", "say \"hi\""},
        {"\" \"", "\" \""},
        {"a\x01\x7f" "b", "a b"},
        {"   ", std::nullopt},
        {bmp200, bmp200},
        {bmp200 + "b", std::nullopt},
        {astral, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_custom_instructions(c.input), c.expected) << c.input;
}

TEST(InsertionModeRead, AcceptsBothFormsOnly)
{
    EXPECT_EQ(read_insertion_mode(Json("plainText")), InsertionMode::PlainText);
    EXPECT_EQ(read_insertion_mode(Json::parse(R"({"paste": null})")), InsertionMode::Paste);
    EXPECT_FALSE(read_insertion_mode(Json::parse(R"({"paste": 1})")));
    EXPECT_FALSE(read_insertion_mode(Json::parse(R"({})")));
    EXPECT_FALSE(read_insertion_mode(Json("Paste")));
    EXPECT_FALSE(read_insertion_mode(Json(2)));
}

TEST(MatchKey, LowerCasesUnlessCaseSensitive)
{
    DictionaryEntry e;
    e.incorrect = "ΣΟΦΟΣ Straße";
    EXPECT_EQ(make_entry_match_key(e), "exact|0|σοφος straße");
    e.caseSensitive = true;
    e.matchMode = MatchMode::Smart;
    EXPECT_EQ(make_entry_match_key(e), "smart|1|ΣΟΦΟΣ Straße");
}

} // namespace
} // namespace ov::core
