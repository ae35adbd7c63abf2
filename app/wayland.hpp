#pragma once

// The Wayland setup joined to the application: what its page commands reach,
// the first-run check and keyboard request, and the helper extension at start-up.

#include "app/commands/wayland_commands.hpp"
#include "app/commands/wayland_extension.hpp"
#include "app/commands/wayland_keyboard.hpp"
#include "app/commands/wayland_setup.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace ov::app {

struct App;

commands::WaylandSetupContext wayland_setup_context(const std::shared_ptr<App>& app);
commands::WaylandKeyboardContext wayland_keyboard_context(const std::shared_ptr<App>& app);
commands::ShellExtensionContext shell_extension_context(App& app);

// What the Wayland page commands reach of the application.
commands::WaylandCommandContexts wayland_command_contexts(const std::shared_ptr<App>& app);

// The prompting form of the setup, for the first-run step; blocking.
void check_wayland_setup(const std::shared_ptr<App>& app);

// The setup's progress for the main page: {"step", "message"}, or none when a
// text cannot be sent to a page (not UTF-8).
std::optional<nlohmann::ordered_json> wayland_setup_progress_payload(std::string_view step, std::string_view message);

// Start-up: the desktop shell's helper extension, installed on the blocking pool.
asio::awaitable<void> check_shell_extension(const std::shared_ptr<App>& app);

} // namespace ov::app
