#pragma once
// The user's settings record, its sections, defaults and equality.

#include "core/config/ordered_map.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ov::core {

using Json = nlohmann::ordered_json;

// JSON equality where the members of objects may come in any order.
struct JsonEqual {
    bool operator()(const Json& a, const Json& b) const;
};

// Keys a section does not define, kept as read and written back after its own keys.
using ExtraKeys = OrderedMap<Json, JsonEqual>;

enum class Appearance { Light, Dark, System };
enum class ReleaseChannel { Beta, Stable };
enum class MagicFormatterEngine { Classic, Standard };
enum class InsertionMode { Default, Paste, PlainText, Type };
enum class TonePreset { Formal, Casual, VeryCasual };
enum class MatchMode { Word, Smart, Exact };
enum class HookTrigger { BeforeStart, AfterStop };
enum class HookOs { Darwin, Win32, Linux };

struct RealtimeTranscriptionSettings {
    bool enabled = true;
    bool autoFormatterEnabled = true;
    std::optional<bool> magicFormatterSilent;
    std::optional<std::string> magicFormatterCustomInstructions;
    MagicFormatterEngine magicFormatterEngine = MagicFormatterEngine::Standard;
    ExtraKeys extra;
    bool operator==(const RealtimeTranscriptionSettings&) const = default;
};

struct DictionaryEntry {
    std::string id;
    std::string incorrect;
    std::string correction;
    MatchMode matchMode = MatchMode::Exact;
    bool caseSensitive = false;
    bool operator==(const DictionaryEntry&) const = default;
};

struct DictionarySettings {
    std::uint32_t version = 1;
    std::vector<DictionaryEntry> entries;
    bool operator==(const DictionarySettings&) const = default;
};

inline constexpr const char* kDefaultColour1 = "#8921e4";
inline constexpr const char* kDefaultColour2 = "#c9a2f2";

struct WaveformGradient {
    bool color1Enabled = true;
    std::string color1 = kDefaultColour1;
    bool color2Enabled = true;
    std::string color2 = kDefaultColour2;
    bool operator==(const WaveformGradient&) const = default;
};

struct IndicatorSettings {
    bool magicFormatterDiffExpanded = true;
    WaveformGradient waveformGradient;
    ExtraKeys extra;
    bool operator==(const IndicatorSettings&) const = default;
};

struct RecentTarget {
    std::string id;
    std::string name;
    std::uint64_t lastUsed = 0;
    bool operator==(const RecentTarget&) const = default;
};

struct PastePreferences {
    InsertionMode defaultMode = InsertionMode::Default;
    OrderedMap<InsertionMode> modeMap;
    std::vector<RecentTarget> recentTargets;
    bool operator==(const PastePreferences&) const = default;
};

struct TextInsertionSettings {
    PastePreferences paste;
    TonePreset tonePreset = TonePreset::Formal;
    bool operator==(const TextInsertionSettings&) const = default;
};

struct Hook {
    std::string id;
    std::optional<std::string> name;
    HookTrigger trigger = HookTrigger::BeforeStart;
    HookOs os = HookOs::Linux;
    std::string command;
    bool enabled = true;
    bool operator==(const Hook&) const = default;
};

struct HooksSettings {
    std::vector<Hook> hooks;
    std::uint64_t timeoutMs = 5000;
    bool operator==(const HooksSettings&) const = default;
};

// Typing speed: absent (not written), present as null, or a number.
using TypingWpm = std::optional<std::optional<std::uint32_t>>;

// The thirty user keys, declared in their written order.
struct UserConfig {
    std::string language = "auto";
    std::vector<std::string> favoriteLanguages;
    OrderedMap<std::string> spelling;
    std::optional<std::string> inputDevice;
    bool muteSystemAudioDuringRecording = true;
    std::uint8_t pauseSensitivity = 3;
    std::string hotkey = "CommandOrControl+Space";
    std::optional<std::string> secondaryHotkey;
    bool toggleRecordingHotkey = true;
    std::string cancelTranscriptionHotkey = "Escape";
    std::string repasteTranscriptionHotkey = "F8";
    bool launchAtStartup = true;
    Appearance appearance = Appearance::System;
    ReleaseChannel releaseChannel = ReleaseChannel::Stable;
    bool automaticUpdatesEnabled = true;
    std::optional<std::string> userName;
    TypingWpm typingWpm;
    bool aiCommandModesEnabled = true;
    bool correctionLearningEnabled = true;
    bool disableLocalTranscriptionHistory = false;
    std::uint32_t transcriptionHistoryLimit = 50;
    bool saveRecordingsLocally = false;
    bool hideLastTranscription = false;
    std::optional<std::string> lastSignInEmail;
    RealtimeTranscriptionSettings realtimeTranscription;
    DictionarySettings dictionary;
    IndicatorSettings indicator;
    TextInsertionSettings textInsertion;
    HooksSettings hooks;
    std::optional<std::string> lastSeenReleaseNotesVersion;

    // Maps compare by content, so a change of order alone is no change.
    bool operator==(const UserConfig&) const = default;
};

inline constexpr int kUserConfigFieldCount = 30;

// Synchronisation state beside the user record; not part of its equality.
struct SyncState {
    std::optional<std::string> updatedAt;
    std::optional<bool> dictionaryDirty;
    bool operator==(const SyncState&) const = default;
};

inline constexpr int kSettingsVersion = 5;

UserConfig default_user_config();
// What is left of the settings once the account is deleted: this machine's own
// choices (hotkeys, microphone, appearance, updates, recordings) stay, the
// account's preferences return to their defaults, and its name, typing speed
// and sign-in address are gone.
UserConfig settings_after_account_deletion(const UserConfig& current);
inline UserConfig clone_user_config(const UserConfig& config) { return config; }
inline bool user_config_eq(const UserConfig& a, const UserConfig& b) { return a == b; }

} // namespace ov::core
