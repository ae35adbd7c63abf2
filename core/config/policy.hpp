#pragma once
// Settings policies that several subsystems rely on, as pure functions.

#include "core/config/user_config.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core {

// Without "auto" and without repeats, in first-seen order; exact comparison.
std::vector<std::string> dedupe_favorite_languages(std::span<const std::string> favourites);

// Copies of the entries whose id differs from `id`, in order.
std::vector<DictionaryEntry> next_entry_except_id(std::span<const DictionaryEntry> entries, std::string_view id);

// The mode whose text equals `text` exactly.
std::optional<InsertionMode> insertion_mode_from_text(std::string_view text);

// The language a dictation uses: "keyboard" follows the keyboard layout when
// it is known; "auto" (or an unknown keyboard language) takes the single
// favourite when there is exactly one; any other setting is used as it is.
std::string effective_language(const UserConfig& config, const std::optional<std::string>& keyboard_language);

// Whether the settings hold anything of the user's that an empty copy on the
// web service must not overwrite.
bool has_personal_settings(const UserConfig& config);

inline constexpr std::size_t kRecentTargetLimit = 100;

// Puts the application used last at the front of `targets` (dropping older
// entries of the same id), orders them newest first and keeps the first 100.
// Nothing when the id is refused as a map key.
std::optional<std::vector<RecentTarget>> with_recent_target(std::vector<RecentTarget> targets, std::string_view app_id,
                                                            std::string_view display_name, std::uint64_t used_ms);

struct UpsertOutcome {
    std::vector<DictionaryEntry> entries;
    DictionaryEntry stored; // the entry as it now stands in `entries`
};

// Inserts `entry` or replaces the entry with its id, else the one with its
// match key (which keeps its own id), then merges duplicates by match key.
// The new entry's texts win over an older duplicate's.
UpsertOutcome upsert_entry(std::vector<DictionaryEntry> entries, DictionaryEntry entry);

} // namespace ov::core
