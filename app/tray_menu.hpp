#pragma once

// The tray menu as the application fills it: the snapshot read from the
// settings and the recording state. What a chosen item does is in
// tray_menu_actions.hpp.

#include "app/tray_menu_model.hpp"

#include <memory>

namespace ov::app {

struct App;

// The snapshot, read from the settings and the application state.
TrayMenuState collect_tray_menu_state(App& app);

// Rebuilds the menu from a fresh snapshot; any thread. Nothing without a tray.
void refresh_tray_menu(App& app);

// Rebuilds the menu after each change of the settings it shows, for as long as the application lives.
void follow_menu_settings(const std::shared_ptr<App>& app);

} // namespace ov::app
