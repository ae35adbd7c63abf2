#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace ov::app {

struct App;

inline constexpr auto kQuitWatchdog = std::chrono::seconds(2);

// Marks the application as quitting (logging the reason the first time), starts
// the watchdog that forces the exit, and asks the framework to exit with code 0.
void request_quit(App& app, std::string_view reason);

// After `kQuitWatchdog`, warns, removes the run marker and ends the process
// with status 0, in case the orderly exit hangs.
void start_quit_watchdog(const std::filesystem::path& product_folder);

// Whether an exit the framework asks for may go ahead: one the application did
// not ask for (nothing is quitting yet) is refused, so the program keeps
// running in the background.
bool allow_exit(const App* app);

// The orderly exit, on the main thread once the event loop has ended: muted
// playback restored, the recording stopped, the indicator quieted and
// destroyed, background work stopped, a waiting update installed, the run
// marker removed. Each step whose part was never set up is skipped.
void run_exit_steps(App& app);

// The last step of an orderly exit.
void remove_run_marker(const std::filesystem::path& product_folder);

} // namespace ov::app
