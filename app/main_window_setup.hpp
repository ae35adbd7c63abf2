#pragma once

// The main window as the application wires it: whether the tray shows, the
// quit, and whether the application is quitting.

#include <memory>

namespace ov::app {

struct App;

namespace window {
class MainWindow;
}

// Set-up: the main window over the application's framework, session, settings
// and main page events. The window itself is made when start-up first needs it.
std::shared_ptr<window::MainWindow> make_main_window(const std::shared_ptr<App>& app);

} // namespace ov::app
