#pragma once

// The two update dialogs: the restart offer once a download is verified and
// dictation is idle, and the failure dialog that points to the download page.

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace ov::app {

struct App;

asio::awaitable<void> defer_restart(std::shared_ptr<App> app, std::string version);
// Blocking worker: shows "Update ready" and gives the chosen button.
std::size_t offer_restart_after_update(App& app, const std::string& message);
// Blocking worker: shows the failure dialog and opens the download page when asked.
void show_update_failed_dialog(std::shared_ptr<App> app);
void mark_quitting_for_update_restart(App& app);

} // namespace ov::app
