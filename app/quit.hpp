#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace orvane::app {

struct App;

inline constexpr auto kQuitWatchdog = std::chrono::seconds(2);

// Marks the application as quitting (logging the reason the first time), starts
// the watchdog that forces the exit, and asks the framework to exit with code 0.
void request_quit(App& app, std::string_view reason);

// After `kQuitWatchdog`, removes the run marker and ends the process, in case the
// orderly exit hangs.
void start_quit_watchdog(const std::filesystem::path& product_folder);

// The last step of an orderly exit.
void remove_run_marker(const std::filesystem::path& product_folder);

} // namespace orvane::app
