#pragma once

// Asking the application to quit, and the watchdogs that end the process
// when the orderly exit that follows hangs.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace ov::app {

struct App;

inline constexpr auto kQuitWatchdog = std::chrono::seconds(2);

// Marks the application as quitting (logging the reason the first time), starts
// a watchdog that forces the exit, and asks the framework to exit with code 0.
// When the event loop is gone already, the process ends at once with 0,
// unless the orderly exit is running then: that one ends it.
void request_quit(App& app, std::string_view reason);

// After `kQuitWatchdog`, warns, removes the run marker and ends the process
// with status 0, in case the orderly exit hangs, whatever it hangs on: the
// watchdog outlives the teardown of every thread pool.
void start_quit_watchdog(const std::filesystem::path& product_folder);

// Made first, so the watchdogs are the last thing the process tears down and
// still watch everything torn down before them.
void prepare_quit_watchdogs();

// The exit got through its teardown in time: the watchdogs stop.
void disarm_quit_watchdogs();

// Whether an exit the framework asks for may go ahead: one the application did
// not ask for (nothing is quitting yet) is refused, so the program keeps
// running in the background.
bool allow_exit(const App* app);

// The last step of an orderly exit.
void remove_run_marker(const std::filesystem::path& product_folder);

} // namespace ov::app
