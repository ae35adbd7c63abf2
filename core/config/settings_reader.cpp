/*
 * Converts JSON into a UserConfig, repairing or dropping bad details where it can and refusing a
 * key whose value cannot be used. read_user_config_fields starts from the defaults and sends each
 * known key through read_field, which calls the section readers; one refusal fails that whole
 * read. read_user_config_lenient builds on it: each patch member is read alone, written back over
 * the serialized base, and the combined object is then read once more. The list readers drop
 * unreadable elements singly, so one bad dictionary entry or hook does not cost its neighbours.
 */
#include "core/config/settings_reader.hpp"
#include "core/base/error.hpp"

#include "core/config/entry_id.hpp"
#include "core/config/js_text.hpp"
#include "core/config/language_validation.hpp"
#include "core/config/settings_enums.hpp"
#include "core/config/user_config_json.hpp"
#include "core/text/trim.hpp"
#include "core/text/case.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace ov::core {

namespace {

constexpr std::size_t kCustomInstructionsLimit = 200; // UTF-16 code units
constexpr std::string_view kUnknownApplication = "Unknown application";
constexpr std::string_view kWaylandGenericTarget = "wayland-generic";

// Both ends of these ranges are allowed values. Callers narrow the clamped result to smaller
// integer types, so an upper bound must still fit the field it is meant for, such as the 8-bit
// pauseSensitivity.
constexpr std::uint64_t kPauseMin = 1, kPauseMax = 5;
constexpr std::uint64_t kWpmMin = 10, kWpmMax = 200;
constexpr std::uint64_t kHistoryMin = 1, kHistoryMax = 5000;
constexpr std::uint64_t kHookTimeoutMin = 100, kHookTimeoutMax = 60000, kHookTimeoutDefault = 5000;

// Converts to a ReadResult of whatever type the returning function declares, so the readers share
// one failure value.
constexpr auto kFailure = std::unexpected(ReadFailure{});

// Clamps a double into [lo, hi] before any conversion, so huge, negative,
// infinite and NaN values never reach an unsigned cast. NaN takes `lo`.
std::uint64_t clamp_double(double v, std::uint64_t lo, std::uint64_t hi)
{
    if (std::isnan(v) || v <= static_cast<double>(lo))
        return lo;
    // For the largest 64-bit bound the conversion to double rounds up to 2^64. Because the test is
    // >= rather than >, that value returns here and the cast below sees only doubles that fit.
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<std::uint64_t>(v);
}

std::uint64_t clamp_integer(const Json& n, std::uint64_t lo, std::uint64_t hi)
{
    // Unsigned values are taken without a detour through int64_t, which could not hold those above
    // its maximum.
    if (n.is_number_unsigned())
        return std::clamp(n.get<std::uint64_t>(), lo, hi);
    const auto v = n.get<std::int64_t>();
    // Must come before the unsigned cast: -1 would otherwise wrap to a huge number and clamp to
    // `hi` instead of `lo`.
    if (v < 0)
        return lo;
    return std::clamp(static_cast<std::uint64_t>(v), lo, hi);
}

// Rounded to the nearest whole number, halves up, then clamped.
std::uint64_t rounded(const Json& n, std::uint64_t lo, std::uint64_t hi)
{
    // Adding a half and flooring sends 4.5 to 5 and 4.4 to 4; for negatives, halves also go up, so
    // -2.5 becomes -2 before the clamp.
    if (n.is_number_float())
        return clamp_double(std::floor(n.get<double>() + 0.5), lo, hi);
    return clamp_integer(n, lo, hi);
}

// Truncated toward zero, then clamped.
std::uint64_t truncated(const Json& n, std::uint64_t lo, std::uint64_t hi)
{
    if (n.is_number_float())
        return clamp_double(std::trunc(n.get<double>()), lo, hi);
    return clamp_integer(n, lo, hi);
}

// The result points into `object` and lives no longer than it does. Null means the key is absent;
// a member whose value is JSON null still gives a valid pointer, so callers test the type
// separately.
const Json* member(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of the wrong type counts as absent, so the numbers 0 and 1 or the text "true" give the
// fallback.
bool bool_or(const Json& object, std::string_view key, bool fallback)
{
    const Json* v = member(object, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

const std::string* string_member(const Json& object, std::string_view key)
{
    const Json* v = member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool has_visible_char(std::string_view text)
{
    return !ov::text::trim_js(text).empty();
}

// Identifiers of entries and hooks: kept when they hold a visible character.
std::string read_or_make_id(const Json& object)
{
    const std::string* id = string_member(object, "id");
    return id && has_visible_char(*id) ? *id : generate_entry_id();
}

// Two kinds of bad input part ways here: a value with no enumeration text, such as a number, is
// refused, while a text that names no known enumerator is accepted as `fallback`.
template <class E>
ReadResult<E> read_enumeration(const Json& value, E fallback)
{
    const auto text = enumeration_text(value);
    if (!text)
        return kFailure;
    return parse_enum<E>(*text).value_or(fallback);
}

// Null is a successful read of an empty optional, which clears the field; it must not be confused
// with the failure given for numbers, objects and the like.
ReadResult<std::optional<std::string>> read_nullable_text(const Json& value)
{
    if (value.is_null())
        return std::optional<std::string>{};
    if (value.is_string())
        return std::optional<std::string>(value.get<std::string>());
    return kFailure;
}

ReadResult<bool> read_bool(const Json& value)
{
    if (!value.is_boolean())
        return kFailure;
    return value.get<bool>();
}

ReadResult<std::string> read_trimmed_text(const Json& value)
{
    if (!value.is_string())
        return kFailure;
    return std::string(ov::text::trim_js(value.get_ref<const std::string&>()));
}

bool is_blank_for_instructions(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || ov::text::is_js_whitespace(c);
}

// On failure the field keeps what it had. The returned flag is what read_field passes on, so each
// simple key fits on one line of its switch.
template <class T>
bool assign(ReadResult<T> read, T& field)
{
    if (!read)
        return false;
    field = std::move(*read);
    return true;
}

// Reads one known key into `config`; false when the value is refused.
bool read_field(int index, const Json& v, UserConfig& c, ReadWarnings& warnings)
{
    // The case numbers follow the order in which UserConfig declares its fields, from language at
    // 0 to lastSeenReleaseNotesVersion at 29. They must agree with user_config_field_index, so a
    // key inserted in the middle shifts all the later cases.
    switch (index) {
    case 0: return assign(validate_language_setting(v, warnings), c.language);
    case 1: return assign(filter_favorite_languages(v, warnings), c.favoriteLanguages);
    case 2: c.spelling = filter_spelling_variants(v); return true;
    case 3:
        // Null and a string without ":" both clear the microphone and count as read; other types
        // are refused.
        if (v.is_null()) {
            c.inputDevice.reset();
            return true;
        }
        if (!v.is_string())
            return false;
        // Microphone identifiers join the audio host and the device name with ":".
        if (const auto& text = v.get_ref<const std::string&>(); text.find(':') != std::string::npos)
            c.inputDevice = text;
        else
            c.inputDevice.reset();
        return true;
    case 4: return assign(read_bool(v), c.muteSystemAudioDuringRecording);
    case 5:
        if (!v.is_number())
            return false;
        // The clamp runs before the narrowing cast, so 300 becomes 5 instead of wrapping in eight
        // bits.
        c.pauseSensitivity = static_cast<std::uint8_t>(rounded(v, kPauseMin, kPauseMax));
        return true;
    case 6:
        // Stored exactly as given, while the secondary, cancel and repaste hotkeys below are
        // trimmed.
        if (!v.is_string())
            return false;
        c.hotkey = v.get<std::string>();
        return true;
    case 7: {
        // The field is an optional string but the reader yields a plain one, so assign cannot
        // deduce a common type; the text passes through a local first.
        std::string text;
        if (!assign(read_trimmed_text(v), text))
            return false;
        c.secondaryHotkey = std::move(text);
        return true;
    }
    case 8: return assign(read_bool(v), c.toggleRecordingHotkey);
    case 9: return assign(read_trimmed_text(v), c.cancelTranscriptionHotkey);
    case 10: return assign(read_trimmed_text(v), c.repasteTranscriptionHotkey);
    case 11: return assign(read_bool(v), c.launchAtStartup);
    case 12: return assign(read_enumeration(v, Appearance::System), c.appearance);
    case 13: return assign(read_enumeration(v, ReleaseChannel::Stable), c.releaseChannel);
    case 14: return assign(read_bool(v), c.automaticUpdatesEnabled);
    case 15: return assign(read_nullable_text(v), c.userName);
    case 16:
        if (v.is_null()) {
            // The outer optional is set and the inner one left empty, which stands for "present as
            // null". Assigning std::nullopt directly would empty the outer one and mean that the
            // key is absent.
            c.typingWpm = std::optional<std::uint32_t>{};
            return true;
        }
        if (!v.is_number())
            return false;
        c.typingWpm = std::optional<std::uint32_t>(static_cast<std::uint32_t>(rounded(v, kWpmMin, kWpmMax)));
        return true;
    case 17: return assign(read_bool(v), c.aiCommandModesEnabled);
    case 18: return assign(read_bool(v), c.correctionLearningEnabled);
    case 19: return assign(read_bool(v), c.disableLocalTranscriptionHistory);
    case 20:
        if (!v.is_number())
            return false;
        c.transcriptionHistoryLimit = static_cast<std::uint32_t>(rounded(v, kHistoryMin, kHistoryMax));
        return true;
    case 21: return assign(read_bool(v), c.saveRecordingsLocally);
    case 22: return assign(read_bool(v), c.hideLastTranscription);
    case 23: return assign(read_nullable_text(v), c.lastSignInEmail);
    case 24: return assign(read_realtime_transcription_section(v), c.realtimeTranscription);
    case 25: return assign(read_dictionary_section(v), c.dictionary);
    case 26: return assign(read_indicator_section(v), c.indicator);
    case 27: return assign(read_text_insertion_section(v), c.textInsertion);
    case 28: return assign(read_hooks_section(v), c.hooks);
    case 29: return assign(read_nullable_text(v), c.lastSeenReleaseNotesVersion);
    default: return true;
    }
}

} // namespace

std::optional<std::string> enumeration_text(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // This accepts {"classic": null} as "classic"; an object with a second member or a non-null
    // value has no enumeration text.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
        return value.begin().key();
    return std::nullopt;
}

// Works as a small state machine: the two flags tell whether the previous character was a blank or
// a quote, and at most one is set. For example, two blanks and doubled quotes in `Be  ""brief""`
// shrink to `Be "brief"`, while quotes parted by a blank both stay.
std::optional<std::string> clean_custom_instructions(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool in_blanks = false;
    bool in_quotes = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const char32_t c = ov::text::next_char(text, i);
        if (is_blank_for_instructions(c)) {
            // The first of a run is written as a plain space whatever it was, so line breaks, tabs
            // and control characters disappear from the text.
            if (!in_blanks)
                out.push_back(' ');
            in_blanks = true;
            in_quotes = false;
        } else if (c == U'"') {
            if (!in_quotes)
                out.push_back('"');
            in_quotes = true;
            in_blanks = false;
        } else {
            // Copies the source bytes that next_char consumed, which avoids encoding the character
            // again.
            out.append(text.substr(start, i - start));
            in_blanks = in_quotes = false;
        }
    }
    // Length is judged after collapsing and trimming, so a long text padded with blanks can still
    // pass. `trimmed` is a view into `out`, hence the copy on return.
    const auto trimmed = ov::text::trim_js(out);
    if (trimmed.empty() || ov::text::utf16_length(trimmed) > kCustomInstructionsLimit)
        return std::nullopt;
    return std::string(trimmed);
}

ReadResult<RealtimeTranscriptionSettings> read_realtime_transcription_section(const Json& value)
{
    if (!value.is_object())
        return kFailure;
    RealtimeTranscriptionSettings s;
    // These pointers are kept beside the values because bool_or hides whether a switch was really
    // there, and the shape check at the end needs to know.
    const Json* enabled = member(value, "enabled");
    const Json* auto_formatter = member(value, "autoFormatterEnabled");
    s.enabled = bool_or(value, "enabled", true);
    s.autoFormatterEnabled = bool_or(value, "autoFormatterEnabled", true);
    if (const Json* silent = member(value, "magicFormatterSilent"); silent && silent->is_boolean())
        s.magicFormatterSilent = silent->get<bool>();
    if (const std::string* text = string_member(value, "magicFormatterCustomInstructions"))
        s.magicFormatterCustomInstructions = clean_custom_instructions(*text);
    // Just "classic" has an effect; other values leave the default, Standard, without refusing the
    // section.
    if (const Json* engine = member(value, "magicFormatterEngine")) {
        if (auto text = enumeration_text(*engine); text && *text == "classic")
            s.magicFormatterEngine = MagicFormatterEngine::Classic;
    }
    for (const auto& [key, v] : value.items()) {
        if (key != "enabled" && key != "autoFormatterEnabled" && key != "magicFormatterSilent" &&
            key != "magicFormatterCustomInstructions" && key != "magicFormatterEngine")
            s.extra.insert_or_assign(key, v);
    }
    // A section without both switches is an older shape: its extra keys are not ours.
    if (!(enabled && enabled->is_boolean()) || !(auto_formatter && auto_formatter->is_boolean())) {
        // For {"enabled": true, "foo": 1} the missing second switch drops `foo` and sets the
        // silent flag to false. In a section with both switches an absent silent flag stays absent
        // and extra keys are kept.
        s.extra = {};
        if (!s.magicFormatterSilent)
            s.magicFormatterSilent = false;
    }
    return s;
}

std::optional<DictionaryEntry> read_dictionary_entry(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    DictionaryEntry e;
    const std::string* incorrect = string_member(value, "incorrect");
    e.incorrect = std::string(ov::text::trim_js(incorrect ? std::string_view(*incorrect) : std::string_view()));
    if (e.incorrect.empty())
        return std::nullopt;
    // The correction must be non-empty but is not trimmed, so leading and trailing blanks in the
    // replacement text survive. `incorrect` above is trimmed first and must have something left.
    const std::string* correction = string_member(value, "correction");
    if (!correction || correction->empty())
        return std::nullopt;
    e.correction = *correction;
    // Placed after the checks, so no identifier is made for an entry that is dropped.
    e.id = read_or_make_id(value);
    e.matchMode = MatchMode::Exact;
    if (const std::string* mode = string_member(value, "matchMode")) {
        if (*mode == "word")
            e.matchMode = MatchMode::Word;
        else if (*mode == "smart")
            e.matchMode = MatchMode::Smart;
    }
    const Json* cs = member(value, "caseSensitive");
    e.caseSensitive = cs && cs->is_boolean() && cs->get<bool>();
    return e;
}

std::string make_entry_match_key(const DictionaryEntry& e)
{
    std::string key(to_string(e.matchMode));
    // The flag is part of the key, so a case-sensitive "Foo" and an insensitive one remain
    // separate entries. An insensitive "Foo" ends in "|0|foo" and so meets "FOO" and "foo"; the
    // correction plays no part.
    key += e.caseSensitive ? "|1|" : "|0|";
    key += e.caseSensitive ? e.incorrect : ov::text::unicode_lower(e.incorrect);
    return key;
}

DedupedEntries dedupe_dictionary_entries(std::vector<DictionaryEntry> entries, std::optional<std::size_t> favoured)
{
    DedupedEntries out;
    auto& kept = out.entries;
    kept.reserve(entries.size());
    std::unordered_map<std::string, std::size_t> position_of_key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        // try_emplace offers the next free position and leaves an existing one alone, so for a
        // duplicate `it->second` is the place of the first entry with that key. The key is built
        // before `e` is moved from.
        auto [it, fresh] = position_of_key.try_emplace(make_entry_match_key(e), kept.size());
        const std::size_t position = it->second;
        if (fresh) {
            // With no favoured entry seen yet, favoured_at is empty and differs from every
            // position, so the later duplicate wins. Given teh→the and then Teh→The, both
            // insensitive, the result has the first id with Teh→The; with `favoured` 0 it stays
            // teh→the.
            kept.push_back(std::move(e));
        } else if (out.favoured_at != position) {
            auto& earlier = kept[position];
            earlier.incorrect = std::move(e.incorrect);
            earlier.correction = std::move(e.correction);
            earlier.matchMode = e.matchMode;
            earlier.caseSensitive = e.caseSensitive;
        }
        // Recorded after the merge, so a favoured entry can still overwrite an earlier duplicate
        // and is protected from then on. An index past the end leaves favoured_at empty.
        if (favoured && i == *favoured)
            out.favoured_at = position;
    }
    return out;
}

ReadResult<DictionarySettings> read_dictionary_section(const Json& value)
{
    if (!value.is_object())
        return kFailure;
    DictionarySettings d;
    // Fractions are cut and the range is enforced before narrowing: 2.9 gives 2 and -1 gives 0. A
    // missing or non-numeric version stays at 1.
    if (const Json* version = member(value, "version"); version && version->is_number())
        d.version = static_cast<std::uint32_t>(truncated(*version, 0, std::numeric_limits<std::uint32_t>::max()));
    std::vector<DictionaryEntry> read;
    if (const Json* entries = member(value, "entries"); entries && entries->is_array()) {
        for (const auto& element : *entries) {
            if (auto e = read_dictionary_entry(element))
                read.push_back(std::move(*e));
        }
    }
    // No entry is favoured here, so among duplicates in the file the last one's texts win, under
    // the first one's id.
    d.entries = dedupe_dictionary_entries(std::move(read)).entries;
    return d;
}

ReadResult<IndicatorSettings> read_indicator_section(const Json& value)
{
    if (!value.is_object())
        return kFailure;
    IndicatorSettings s;
    s.magicFormatterDiffExpanded = bool_or(value, "magicFormatterDiffExpanded", true);
    auto& g = s.waveformGradient;
    if (const Json* gradient = member(value, "waveformGradient"); gradient && gradient->is_object()) {
        g.color1Enabled = bool_or(*gradient, "color1Enabled", true);
        g.color2Enabled = bool_or(*gradient, "color2Enabled", true);
        // An invalid colour is passed over, leaving the default already in the struct, and the
        // other colour is judged on its own.
        if (const std::string* c = string_member(*gradient, "color1"); c && is_valid_hex_colour(*c))
            g.color1 = *c;
        if (const std::string* c = string_member(*gradient, "color2"); c && is_valid_hex_colour(*c))
            g.color2 = *c;
    }
    // Keeps the rule that at least one gradient colour is on: when both are switched off, the
    // first comes back.
    if (!g.color1Enabled && !g.color2Enabled)
        g.color1Enabled = true;
    for (const auto& [key, v] : value.items()) {
        if (key != "magicFormatterDiffExpanded" && key != "waveformGradient")
            s.extra.insert_or_assign(key, v);
    }
    return s;
}

// Unlike read_enumeration, this refuses an unknown text too, because its callers differ: the
// default mode falls back to Default, while a modeMap entry is dropped.
ReadResult<InsertionMode> read_insertion_mode(const Json& value)
{
    const auto text = enumeration_text(value);
    if (!text)
        return kFailure;
    const auto mode = parse_enum<InsertionMode>(*text);
    if (!mode)
        return kFailure;
    return *mode;
}

std::optional<RecentTarget> read_recent_target(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const std::string* id = string_member(value, "id");
    auto safe_id = reject_js_unsafe_key(id ? std::string_view(*id) : std::string_view());
    if (!safe_id)
        return std::nullopt;
    RecentTarget t;
    t.id = std::move(*safe_id);
    const std::string* name = string_member(value, "name");
    const auto trimmed = name ? ov::text::trim_js(*name) : std::string_view();
    // A missing or blank name gets a placeholder, whereas an id that is rejected above drops the
    // whole target.
    t.name = std::string(trimmed.empty() ? kUnknownApplication : trimmed);
    if (const Json* used = member(value, "lastUsed"); used && used->is_number())
        t.lastUsed = truncated(*used, 0, std::numeric_limits<std::uint64_t>::max());
    return t;
}

ReadResult<TextInsertionSettings> read_text_insertion_section(const Json& value)
{
    if (!value.is_object())
        return kFailure;
    TextInsertionSettings s;
    if (const Json* paste = member(value, "paste"); paste && paste->is_object()) {
        auto& p = s.paste;
        if (const Json* mode = member(*paste, "defaultMode"))
            p.defaultMode = read_insertion_mode(*mode).value_or(InsertionMode::Default);
        if (const Json* map = member(*paste, "modeMap"); map && map->is_object()) {
            for (const auto& [name, mode_value] : map->items()) {
                auto key = reject_js_unsafe_key(name);
                auto mode = read_insertion_mode(mode_value);
                // A pair needs both a usable name and a readable mode; otherwise it is left out
                // and the rest of the map still loads.
                if (key && mode)
                    p.modeMap.insert_or_assign(std::move(*key), *mode);
            }
        }
        if (const Json* targets = member(*paste, "recentTargets"); targets && targets->is_array()) {
            for (const auto& element : *targets) {
                if (auto t = read_recent_target(element))
                    p.recentTargets.push_back(std::move(*t));
            }
        }
        // The generic Wayland target stands for every application: it is the default.
        if (const InsertionMode* generic = p.modeMap.find(kWaylandGenericTarget)) {
            // Runs after both defaultMode and modeMap are read, so it overrides an explicit
            // default: "paste" with {"wayland-generic": "type"} ends as Type. The mode is copied
            // before the erase, since `generic` points into the map.
            p.defaultMode = *generic;
            p.modeMap.erase(kWaylandGenericTarget);
        }
        std::erase_if(p.recentTargets, [](const RecentTarget& t) { return t.id == kWaylandGenericTarget; });
    }
    // An unknown or missing preset leaves Formal, the default of the struct.
    if (const std::string* tone = string_member(value, "tonePreset")) {
        if (*tone == "veryCasual")
            s.tonePreset = TonePreset::VeryCasual;
        else if (*tone == "casual")
            s.tonePreset = TonePreset::Casual;
    }
    return s;
}

std::optional<Hook> read_hook(const Json& value)
{
    if (!value.is_object())
        return std::nullopt;
    const std::string* trigger = string_member(value, "trigger");
    const std::string* os = string_member(value, "os");
    const auto parsed_trigger = trigger ? parse_enum<HookTrigger>(*trigger) : std::nullopt;
    const auto parsed_os = os ? parse_enum<HookOs>(*os) : std::nullopt;
    // Neither field has a fallback here: a hook whose trigger or system is missing or unknown is
    // dropped, and only then would an id be needed.
    if (!parsed_trigger || !parsed_os)
        return std::nullopt;
    Hook h;
    h.trigger = *parsed_trigger;
    h.os = *parsed_os;
    h.id = read_or_make_id(value);
    if (const std::string* name = string_member(value, "name"); name && has_visible_char(*name))
        h.name = *name;
    if (const std::string* command = string_member(value, "command"))
        h.command = *command;
    const Json* enabled = member(value, "enabled");
    // Only an explicit false disables a hook; a missing or wrongly typed member leaves it enabled.
    h.enabled = !(enabled && enabled->is_boolean() && !enabled->get<bool>());
    return h;
}

ReadResult<HooksSettings> read_hooks_section(const Json& value)
{
    if (!value.is_object())
        return kFailure;
    HooksSettings s;
    s.timeoutMs = kHookTimeoutDefault;
    // Clamped rather than refused: 50 becomes 100 and 1500.5 becomes 1501. A non-numeric timeout
    // keeps the default.
    if (const Json* timeout = member(value, "timeoutMs"); timeout && timeout->is_number())
        s.timeoutMs = rounded(*timeout, kHookTimeoutMin, kHookTimeoutMax);
    if (const Json* hooks = member(value, "hooks"); hooks && hooks->is_array()) {
        for (const auto& element : *hooks) {
            if (auto h = read_hook(element))
                s.hooks.push_back(std::move(*h));
        }
    }
    return s;
}

ReadResult<UserConfig> read_user_config_fields(const Json& object, ReadWarnings& warnings)
{
    UserConfig config = default_user_config();
    // A document that is not an object counts as empty and gives the defaults, not a failure.
    if (!object.is_object())
        return config;
    for (const auto& [key, value] : object.items()) {
        const int index = user_config_field_index(key);
        // Keys whose index is outside the known fields are skipped without a warning. The first
        // refused key abandons the result, though warnings gathered before it stay in `warnings`.
        if (index < kUserConfigFieldCount && !read_field(index, value, config, warnings))
            return kFailure;
    }
    return config;
}

LenientRead read_user_config_lenient(const UserConfig& base, const Json& patch)
{
    LenientRead result;
    Json combined = serialize_user_config(base);
    if (patch.is_object()) {
        for (const auto& [key, value] : patch.items()) {
            // Wrapping each member in its own object confines a failure to that key; the other
            // patch members are still applied.
            Json single = Json::object();
            single[key] = value;
            auto read = read_user_config_fields(single, result.warnings);
            if (!read) {
                result.warnings.push_back(
                    fmt::format("A setting had the wrong type and was ignored [{}]", ov::Code::Cfg03));
                continue;
            }
            // Stored in the form the writer gives, so the combined object holds only clean values.
            auto field = serialize_user_config_field(*read, user_config_field_index(key));
            // When the writer gives no value for the field, the key is erased so that the base's
            // old value does not survive and the final read takes the default.
            if (field)
                combined[key] = std::move(*field);
            else
                combined.erase(key);
        }
    }
    auto final_read = read_user_config_fields(combined, result.warnings);
    if (!final_read) {
        result.warnings.push_back(
            fmt::format("Settings could not be combined and were left unchanged [{}]", ov::Code::Cfg03));
        // `combined` may already hold some patched keys, so the result falls back to `base` as a
        // whole, not to a partly merged record.
        result.config = base;
        return result;
    }
    result.config = std::move(*final_read);
    return result;
}

} // namespace ov::core
