#pragma once

// The application's windows for the focus capture and the focus return, asked
// through GTK on the main thread.

#include "app/recording/own_windows_port.hpp"

#include <memory>

namespace ov::app {

struct App;

// Gives up (nothing focused, nothing presented) once the application is gone.
std::shared_ptr<recording::OwnWindowsPort> framework_windows(std::weak_ptr<App> app);

} // namespace ov::app
