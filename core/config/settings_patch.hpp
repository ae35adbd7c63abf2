#pragma once
// Partial settings from the pages and the web service laid over the live
// settings: which sections are replaced, merged one level deep, or merged
// member by member.

#include "core/config/manager.hpp"
#include "core/config/user_config.hpp"

#include <string_view>

namespace ov::core {

// The stored text-insertion section in its written form with the patch's
// `tonePreset` (as it comes), a readable `paste.defaultMode` and an object
// `paste.modeMap` taken over; nothing else of the patch counts.
Json merge_text_insertion(const TextInsertionSettings& stored, const Json& patch);

// One patch member combined with the stored settings (`stored_json` is their
// written form): `textInsertion` as above, `indicator` and `dictionary` merged
// one level deep when both sides are objects, anything else replaced whole.
Json combine_patch_member(std::string_view key, const Json& value, const UserConfig& stored,
                          const Json& stored_json);

// Lays `patch.user` over the live settings and saves the document, also when
// nothing changed. A `dictionary` object marks the dictionary dirty. Values
// the reader refuses are skipped key by key with a warning. False when the
// save failed, in which case the settings are as they were.
bool apply_settings_patch(ConfigManager& settings, const Json& patch);

} // namespace ov::core
