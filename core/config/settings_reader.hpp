#pragma once
// The tolerant reader: JSON from the settings file, a page patch or the web
// service turned into settings, key by key, never failing as a whole.

#include "core/config/read_support.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::core {

struct LenientRead {
    UserConfig config;
    ReadWarnings warnings;
};

// Merges the members of `patch` into `base` one key at a time; a member that
// cannot be read leaves `base`'s value in place with one warning.
LenientRead read_user_config_lenient(const UserConfig& base, const Json& patch);

// Reads every known key of `object`; absent keys take their defaults. Fails
// as a whole when a present key has a value its key refuses.
ReadResult<UserConfig> read_user_config_fields(const Json& object, ReadWarnings& warnings);

ReadResult<RealtimeTranscriptionSettings> read_realtime_transcription_section(const Json& value);
ReadResult<DictionarySettings> read_dictionary_section(const Json& value);
ReadResult<IndicatorSettings> read_indicator_section(const Json& value);
ReadResult<TextInsertionSettings> read_text_insertion_section(const Json& value);
ReadResult<HooksSettings> read_hooks_section(const Json& value);

std::optional<DictionaryEntry> read_dictionary_entry(const Json& value);
std::optional<Hook> read_hook(const Json& value);
std::optional<RecentTarget> read_recent_target(const Json& value);

// "default", "paste", "plainText" or "type", as a string or a single-key object.
ReadResult<InsertionMode> read_insertion_mode(const Json& value);

// The identity of an entry for de-duplication: "<matchMode>|<0|1>|<incorrect>",
// `incorrect` lower-cased unless the entry is case-sensitive.
std::string make_entry_match_key(const DictionaryEntry& entry);

struct DedupedEntries {
    std::vector<DictionaryEntry> entries;
    std::optional<std::size_t> favoured_at; // where the favoured entry ended up
};

// Merges entries that share a match key into the first of them, which keeps
// its id and position and takes the later entry's texts, except that the
// entry at `favoured` keeps its own texts over duplicates that follow it.
DedupedEntries dedupe_dictionary_entries(std::vector<DictionaryEntry> entries,
                                         std::optional<std::size_t> favoured = std::nullopt);

// Collapses blanks and repeated double quotes and trims; nothing when the
// result is empty or longer than 200 UTF-16 code units.
std::optional<std::string> clean_custom_instructions(std::string_view text);

// The enumeration text of a string, or of an object whose only member is null.
std::optional<std::string> enumeration_text(const Json& value);

} // namespace ov::core
