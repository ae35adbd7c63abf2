#pragma once

// The tray as the application wires it: what its menu shows of the
// application's state, and what a chosen item does.

#include <memory>

namespace ov::app {

struct App;

namespace tray {
class Tray;
}

// Set-up: the tray, following the Menu settings from now on. Its icon is made
// on the main thread as start-up begins (setup_tray_and_windows).
std::shared_ptr<tray::Tray> make_tray(const std::shared_ptr<App>& app);

} // namespace ov::app
