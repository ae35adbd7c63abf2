#pragma once

#include "core/env/environment.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace ov::app::host {

inline constexpr const char* kProductFolderName = "orvane";

// XDG_CONFIG_HOME / XDG_CACHE_HOME when set to an absolute path, else ".config" /
// ".cache" in the home folder; nullopt when no home folder is known either.
std::optional<std::filesystem::path> config_folder(const ov::env::EnvLookup& env);
std::optional<std::filesystem::path> cache_folder(const ov::env::EnvLookup& env);
// XDG_DATA_HOME (absolute) else ".local/share" in the home folder.
std::optional<std::filesystem::path> data_folder(const ov::env::EnvLookup& env);

// HOME when set and not empty, else the home folder of the user's account entry.
std::optional<std::filesystem::path> home_folder(const ov::env::EnvLookup& env);

// The folder of files shipped beside the program: "resources" next to the executable.
std::optional<std::filesystem::path> resource_folder();
// The folder of the module the page processes load: "page-process" next to the executable.
std::optional<std::filesystem::path> page_process_folder();

// Creates the product folder with its parents. The folder holds the sign-in
// fallback and the learned corrections, so it is private to the user (0700).
std::expected<std::filesystem::path, std::error_code> create_product_folder(const std::filesystem::path& config);

} // namespace ov::app::host
