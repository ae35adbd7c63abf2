#pragma once

// The update dialogs: the restart offer once a download is verified, the
// failure dialog that points to the download page, and the notice of an
// update that this installation cannot install itself; and the notice's
// state in the product folder, so that a version is told of once.

#include "app/updater/port.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ov::app::updater {

// Blocking worker: shows "Update ready" and gives the chosen button.
std::size_t offer_restart_after_update(UpdaterPort& port, const std::string& message);
// Blocking worker: shows the failure dialog and opens the download page when asked.
void show_update_failed_dialog(UpdaterPort& port, const std::string& running_version);
// Blocking worker: shows that `version` is out and opens the download page when asked.
void show_update_available_dialog(UpdaterPort& port, const std::string& version, const std::string& running_version);

// Whether an earlier run told of `version` (the notice's state in the product folder).
bool update_announced(const std::filesystem::path& product_folder, std::string_view version);
// Remembers that `version` was told of; the error's text when it could not.
std::expected<void, std::string> remember_update_announced(const std::filesystem::path& product_folder,
                                                           const std::string& version);

} // namespace ov::app::updater
