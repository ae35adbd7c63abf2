#pragma once

#include "app/host/sandbox.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "core/env/environment.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {

// Success carries a note for the log line ("" or " (not allowed in the desktop's dialog)").
using AutostartOutcome = std::expected<std::string, std::string>;

inline constexpr std::string_view kAutostartSwitch = "--autostart";
inline constexpr std::string_view kNotAllowedNote = " (not allowed in the desktop's dialog)";
inline constexpr std::string_view kDevelopmentBuildNote =
    " (skipped: a development build started from its build folder is not registered)";

// The folder this program was built in; a program started from inside it is a
// development build, which never registers itself to launch at login.
std::filesystem::path build_tree();
// Whether `executable` lies inside `tree`.
bool inside_build_tree(const std::filesystem::path& executable, const std::filesystem::path& tree);

// Brings launch at login in line with `enabled`: the desktop entry outside Flatpak,
// the Background portal (on a helper thread) inside. The outcome is only logged.
void write_autostart_entry(bool enabled);

// Start-up: launch at login in line with the setting, on the blocking pool;
// inside Flatpak an "off" asks nothing of the portal.
asio::awaitable<void> bring_launch_at_login_in_line(ov::core::async::Runtime& runtime,
                                                    const ov::core::ConfigManager& settings, host::SandboxKind sandbox);
// Writes the entry after each announced choice of launch at login, for as long as the settings live.
void follow_launch_at_startup(ov::core::async::Runtime& runtime,
                              const std::shared_ptr<ov::core::ConfigManager>& settings);

// The desktop entry's nine lines for an executable path.
std::string autostart_entry_text(std::string_view executable);
// Writes or removes "autostart/orvane.desktop" in the configuration folder.
// An executable inside `development_tree` writes nothing and says so in its note.
AutostartOutcome apply_autostart_entry(bool enabled, const ov::env::EnvLookup& env,
                                       const std::optional<std::filesystem::path>& development_tree);
// Asks the Background portal on the session bus and waits for its answer.
AutostartOutcome request_background(bool enabled);
void log_autostart_result(bool enabled, const AutostartOutcome& outcome);

} // namespace ov::app
