#pragma once

// The update dialogs: the restart offer once a download is verified and
// dictation is idle, the failure dialog that points to the download page, and
// the notice of an update that this installation cannot install itself.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ov::app {

struct App;

asio::awaitable<void> defer_restart(std::shared_ptr<App> app, std::string version);
// Blocking worker: shows "Update ready" and gives the chosen button.
std::size_t offer_restart_after_update(App& app, const std::string& message);
// Blocking worker: shows the failure dialog and opens the download page when asked.
void show_update_failed_dialog(std::shared_ptr<App> app);
// Once dictation is idle, tells that `version` is out and where to get it,
// and remembers in the product folder that it told.
asio::awaitable<void> announce_update(std::shared_ptr<App> app, std::string version);
// Whether an earlier run told of `version` (the notice's state in the product folder).
bool update_announced(const std::filesystem::path& product_folder, std::string_view version);
// Blocking worker: shows that notice and opens the download page when asked.
void show_update_available_dialog(std::shared_ptr<App> app, const std::string& version);
void mark_quitting_for_update_restart(App& app);

} // namespace ov::app
