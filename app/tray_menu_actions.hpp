#pragma once

// What a chosen item of the tray menu does.

#include <string_view>

namespace ov::app {

struct App;

// Main thread.
void handle_tray_menu_event(App& app, std::string_view identifier);

} // namespace ov::app
