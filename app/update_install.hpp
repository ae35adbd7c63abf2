#pragma once

#include "webview/updater/updater.hpp"

#include <string>

namespace ov::app {

struct App;

// Takes the pending update, if any, and installs it; true when one was taken
// and installed. Only the first caller finds the update.
bool install_pending_update(App& app);

// The short reason every update log line carries.
std::string describe_update_error(const ov::webview::updater::UpdaterError& error);

} // namespace ov::app
