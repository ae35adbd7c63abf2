#pragma once

#include "app/command_table/command_table.hpp"

#include <memory>

namespace ov::app {

struct App;

// Puts the pages' commands into the framework's table, each group through its
// own registration, with what it reaches of the application, and gives the
// table they went into. A name not in the table is answered "Command {} not
// found". It sets nothing up; the settings' synchronisation it hands the
// settings commands is made before.
command_table::CommandTable register_commands(const std::shared_ptr<App>& app);

} // namespace ov::app
