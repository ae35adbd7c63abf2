#pragma once
// Loading the settings at start: repair, backups and migration.

#include "core/config/manager.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ov::core {

inline constexpr std::string_view kSettingsFileName = "config.json";
inline constexpr std::string_view kCorruptedSuffix = ".corrupted.json";

// ".v<version>.backup.json" with the version in its shortest decimal form.
std::string migration_backup_suffix(double version);

// `settings_path` with its ".json" ending replaced by `suffix`.
std::filesystem::path backup_path_for(const std::filesystem::path& settings_path, std::string_view suffix);

// Builds the settings manager from "config.json" in `product_folder`. Never
// fails: a missing, unreadable or damaged file gives defaults (a damaged one
// is copied aside first, never deleted), an older document is backed up,
// migrated and written back.
std::shared_ptr<ConfigManager> load_settings(const std::filesystem::path& product_folder, std::string app_version,
                                             ConfigManager::Clock clock = {});

} // namespace ov::core
