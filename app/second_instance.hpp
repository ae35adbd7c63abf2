#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ov::app {

struct App;

// A later launch of the program, handed over by the single-instance service:
// "--toggle" anywhere among its arguments is one press of the toggle hotkey;
// anything else brings up the main window. Launches that arrive before the
// application is set up are dropped.
void on_second_instance(const std::shared_ptr<App>& app, const std::vector<std::string>& args);

// Whether the arguments ask for a toggle ("--toggle" exactly, anywhere).
bool asks_for_toggle(const std::vector<std::string>& args);

} // namespace ov::app
