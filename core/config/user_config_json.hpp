#pragma once
// The written form of the user's settings.

#include "core/config/user_config.hpp"

#include <optional>
#include <string_view>

namespace ov::core {

// The key at position `index` (0 to 29) of the written order.
std::string_view user_config_field_name(int index);

// The position of `key` in the written order, or 30 for any other text.
int user_config_field_index(std::string_view key);

// The JSON value of one field; nothing when it is an omitted key left unset.
std::optional<Json> serialize_user_config_field(const UserConfig& config, int index);

// The record as a JSON object: written order, omitted keys left out while
// unset, enumerations as text, extra keys after their section's own keys.
Json serialize_user_config(const UserConfig& config);

Json serialize_dictionary_entry(const DictionaryEntry& entry);
Json serialize_dictionary_section(const DictionarySettings& dictionary);
// `paste` (`defaultMode`, `modeMap`, `recentTargets`), then `tonePreset`.
Json serialize_text_insertion_section(const TextInsertionSettings& text_insertion);

// The settings view the pages read: {"user": {...}}.
Json settings_view(const UserConfig& config);

} // namespace ov::core
