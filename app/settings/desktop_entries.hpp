#pragma once
// Display names of installed applications, from their desktop entries.

#include "core/env/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::app::settings {

// The "applications" folders of the data folders, the user's own first.
std::vector<std::filesystem::path> application_folders(const ov::env::EnvLookup& env);

// The Name of the desktop entry whose identifier equals `app_id` exactly
// (with or without ".desktop"; an entry in a subfolder "a/b.desktop" has the
// identifier "a-b.desktop"). The folders are listed and compared, never
// combined with the identifier, so an identifier cannot point elsewhere.
std::optional<std::string> lookup_desktop_entry(std::string_view app_id,
                                                const std::vector<std::filesystem::path>& folders);

} // namespace orvane::app::settings
