#pragma once

#include "app/command_table/command_table.hpp"
#include "app/commands/hotkeys.hpp"
#include "app/commands/wayland_commands.hpp"
#include "app/recording/commands.hpp"

#include <memory>

namespace ov::app {

struct App;

// What the commands reach of the subsystems wired beside them: the hotkey
// service, the Wayland setup, and what the first run asks of both and of the
// main window.
struct CommandNeighbours {
    commands::HotkeyCommandContext hotkeys;
    commands::WaylandCommandContexts wayland;
    recording::FirstRunHooks first_run;
};

// Puts the pages' commands into the framework's table, each group through its
// own registration, with what it reaches of the application, and gives the
// table they went into. A name not in the table is answered "Command {} not
// found". It sets nothing up; the settings' synchronisation it hands the
// settings commands is made before.
command_table::CommandTable register_commands(const std::shared_ptr<App>& app, CommandNeighbours neighbours);

} // namespace ov::app
