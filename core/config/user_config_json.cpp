#include "core/config/user_config_json.hpp"

#include "core/config/settings_enums.hpp"

#include <array>

namespace ov::core {

namespace {

constexpr std::array<std::string_view, kUserConfigFieldCount> kFieldNames{
    "language",
    "favoriteLanguages",
    "spelling",
    "inputDevice",
    "muteSystemAudioDuringRecording",
    "pauseSensitivity",
    "hotkey",
    "secondaryHotkey",
    "toggleRecordingHotkey",
    "cancelTranscriptionHotkey",
    "repasteTranscriptionHotkey",
    "launchAtStartup",
    "appearance",
    "releaseChannel",
    "automaticUpdatesEnabled",
    "userName",
    "typingWpm",
    "aiCommandModesEnabled",
    "correctionLearningEnabled",
    "disableLocalTranscriptionHistory",
    "transcriptionHistoryLimit",
    "saveRecordingsLocally",
    "hideLastTranscription",
    "lastSignInEmail",
    "realtimeTranscription",
    "dictionary",
    "indicator",
    "textInsertion",
    "hooks",
    "lastSeenReleaseNotesVersion",
};

template <class E>
Json text_of(E value)
{
    return std::string(to_string(value));
}

std::optional<Json> optional_text(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    return Json(*value);
}

void append_extra(Json& object, const ExtraKeys& extra)
{
    for (const auto& [key, value] : extra)
        object[key] = value;
}

Json realtime_json(const RealtimeTranscriptionSettings& s)
{
    Json o = Json::object();
    o["enabled"] = s.enabled;
    o["autoFormatterEnabled"] = s.autoFormatterEnabled;
    if (s.magicFormatterSilent)
        o["magicFormatterSilent"] = *s.magicFormatterSilent;
    if (s.magicFormatterCustomInstructions)
        o["magicFormatterCustomInstructions"] = *s.magicFormatterCustomInstructions;
    o["magicFormatterEngine"] = text_of(s.magicFormatterEngine);
    append_extra(o, s.extra);
    return o;
}

Json indicator_json(const IndicatorSettings& s)
{
    Json o = Json::object();
    o["magicFormatterDiffExpanded"] = s.magicFormatterDiffExpanded;
    const auto& g = s.waveformGradient;
    Json gradient = Json::object();
    gradient["color1Enabled"] = g.color1Enabled;
    gradient["color1"] = g.color1;
    gradient["color2Enabled"] = g.color2Enabled;
    gradient["color2"] = g.color2;
    o["waveformGradient"] = std::move(gradient);
    append_extra(o, s.extra);
    return o;
}

} // namespace

Json serialize_text_insertion_section(const TextInsertionSettings& s)
{
    Json mode_map = Json::object();
    for (const auto& [app, mode] : s.paste.modeMap)
        mode_map[app] = text_of(mode);
    Json targets = Json::array();
    for (const auto& t : s.paste.recentTargets) {
        Json target = Json::object();
        target["id"] = t.id;
        target["name"] = t.name;
        target["lastUsed"] = t.lastUsed;
        targets.push_back(std::move(target));
    }
    Json paste = Json::object();
    paste["defaultMode"] = text_of(s.paste.defaultMode);
    paste["modeMap"] = std::move(mode_map);
    paste["recentTargets"] = std::move(targets);

    Json o = Json::object();
    o["paste"] = std::move(paste);
    o["tonePreset"] = text_of(s.tonePreset);
    return o;
}

namespace {

Json hooks_json(const HooksSettings& s)
{
    Json list = Json::array();
    for (const auto& h : s.hooks) {
        Json hook = Json::object();
        hook["id"] = h.id;
        if (h.name)
            hook["name"] = *h.name;
        hook["trigger"] = text_of(h.trigger);
        hook["os"] = text_of(h.os);
        hook["command"] = h.command;
        hook["enabled"] = h.enabled;
        list.push_back(std::move(hook));
    }
    Json o = Json::object();
    o["hooks"] = std::move(list);
    o["timeoutMs"] = s.timeoutMs;
    return o;
}

Json spelling_json(const OrderedMap<std::string>& spelling)
{
    Json o = Json::object();
    for (const auto& [code, variant] : spelling)
        o[code] = variant;
    return o;
}

} // namespace

std::string_view user_config_field_name(int index)
{
    if (index < 0 || index >= kUserConfigFieldCount)
        return {};
    return kFieldNames[static_cast<std::size_t>(index)];
}

int user_config_field_index(std::string_view key)
{
    for (int i = 0; i < kUserConfigFieldCount; ++i) {
        if (kFieldNames[static_cast<std::size_t>(i)] == key)
            return i;
    }
    return kUserConfigFieldCount;
}

Json serialize_dictionary_entry(const DictionaryEntry& e)
{
    Json o = Json::object();
    o["id"] = e.id;
    o["incorrect"] = e.incorrect;
    o["correction"] = e.correction;
    o["matchMode"] = text_of(e.matchMode);
    o["caseSensitive"] = e.caseSensitive;
    return o;
}

Json serialize_dictionary_section(const DictionarySettings& d)
{
    Json entries = Json::array();
    for (const auto& e : d.entries)
        entries.push_back(serialize_dictionary_entry(e));
    Json o = Json::object();
    o["version"] = d.version;
    o["entries"] = std::move(entries);
    return o;
}

std::optional<Json> serialize_user_config_field(const UserConfig& c, int index)
{
    switch (index) {
    case 0: return Json(c.language);
    case 1: return Json(c.favoriteLanguages);
    case 2: return spelling_json(c.spelling);
    case 3: return optional_text(c.inputDevice);
    case 4: return Json(c.muteSystemAudioDuringRecording);
    case 5: return Json(static_cast<unsigned>(c.pauseSensitivity));
    case 6: return Json(c.hotkey);
    case 7: return optional_text(c.secondaryHotkey);
    case 8: return Json(c.toggleRecordingHotkey);
    case 9: return Json(c.cancelTranscriptionHotkey);
    case 10: return Json(c.repasteTranscriptionHotkey);
    case 11: return Json(c.launchAtStartup);
    case 12: return text_of(c.appearance);
    case 13: return text_of(c.releaseChannel);
    case 14: return Json(c.automaticUpdatesEnabled);
    case 15: return optional_text(c.userName);
    case 16:
        if (!c.typingWpm)
            return std::nullopt;
        return *c.typingWpm ? Json(**c.typingWpm) : Json(nullptr);
    case 17: return Json(c.aiCommandModesEnabled);
    case 18: return Json(c.correctionLearningEnabled);
    case 19: return Json(c.disableLocalTranscriptionHistory);
    case 20: return Json(c.transcriptionHistoryLimit);
    case 21: return Json(c.saveRecordingsLocally);
    case 22: return Json(c.hideLastTranscription);
    case 23: return optional_text(c.lastSignInEmail);
    case 24: return realtime_json(c.realtimeTranscription);
    case 25: return serialize_dictionary_section(c.dictionary);
    case 26: return indicator_json(c.indicator);
    case 27: return serialize_text_insertion_section(c.textInsertion);
    case 28: return hooks_json(c.hooks);
    case 29: return optional_text(c.lastSeenReleaseNotesVersion);
    default: return std::nullopt;
    }
}

Json serialize_user_config(const UserConfig& config)
{
    Json o = Json::object();
    for (int i = 0; i < kUserConfigFieldCount; ++i) {
        if (auto value = serialize_user_config_field(config, i))
            o[std::string(user_config_field_name(i))] = std::move(*value);
    }
    return o;
}

Json settings_view(const UserConfig& config)
{
    Json o = Json::object();
    o["user"] = serialize_user_config(config);
    return o;
}

} // namespace ov::core
