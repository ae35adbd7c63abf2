#pragma once

namespace ov::app {

// The application's run: logger and crash hook, the application context, the
// single-instance application with its services, set-up, and the event loop.
// Gives the process's exit code.
int run(int argc, char** argv);

} // namespace ov::app
