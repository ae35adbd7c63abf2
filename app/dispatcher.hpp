#pragma once

#include <memory>

namespace ov::app {

struct App;

// Puts the pages' commands into the framework's table: `quit_app`, answered
// at once, and every landed command of the other parts, each run as its own
// task. A name not in the table is answered "Command {} not found".
void register_commands(const std::shared_ptr<App>& app);

} // namespace ov::app
