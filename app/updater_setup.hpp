#pragma once

// The update checks in the application: the updater over the application's
// services, with the port that reaches the main page, the dialogs, the
// recording controller and the quit.

#include "app/updater/updater.hpp"

#include <memory>

namespace ov::app {

struct App;

// The updater; the set-up step places it. The port holds the application weakly.
std::shared_ptr<updater::Updater> make_updater(const std::shared_ptr<App>& app);

} // namespace ov::app
