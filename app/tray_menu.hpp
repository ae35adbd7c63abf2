#pragma once

// The tray menu as the application fills and answers it: the snapshot read
// from the settings and the recording state, and what a chosen item does.

#include "app/tray_menu_model.hpp"

#include <memory>
#include <string_view>

namespace ov::app {

struct App;

// The snapshot, read from the settings and the application state.
TrayMenuState collect_tray_menu_state(App& app);

// Rebuilds the menu from a fresh snapshot; any thread. Nothing without a tray.
void refresh_tray_menu(App& app);

// Rebuilds the menu after each change of the settings it shows, for as long as the application lives.
void follow_menu_settings(const std::shared_ptr<App>& app);

// What a chosen item does; main thread.
void handle_tray_menu_event(App& app, std::string_view identifier);

} // namespace ov::app
