#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ov::core {

inline constexpr std::string_view kProductFolderName = "orvane";

// The user's configuration folder: `XDG_CONFIG_HOME` when it is an absolute
// path, else ".config" in the home folder.
std::filesystem::path user_config_folder();

// The product's folder inside it, which holds the settings, the logs and the
// other state files.
std::filesystem::path product_config_folder();

// Creates the product folder (and missing ancestors) with mode 0700.
std::expected<std::filesystem::path, std::error_code> ensure_product_folder();

} // namespace ov::core
