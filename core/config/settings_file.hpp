#pragma once
// The settings document on disk: its exact text and its atomic save.

#include "core/config/user_config.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace ov::core {

// No settings document of ours comes near this; a larger file is damaged, and
// a change that would write one is not saved.
inline constexpr std::size_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

// {"version": 5, "user": {...}, "sync": {...}} in the written order.
Json settings_document(const UserConfig& user, const SyncState& sync);

// The document as stored: two-space indent, no final line break.
std::string settings_document_text(const UserConfig& user, const SyncState& sync);

// Pretty text of any state document in the same form.
std::string pretty_json_text(const Json& document);

// Writes the whole document atomically; false (after logging `Code::Cfg08`) when
// the write failed or the text is over the size limit, in which case the
// previous file is untouched.
bool save_settings_file(const std::filesystem::path& path, const UserConfig& user, const SyncState& sync);

} // namespace ov::core
