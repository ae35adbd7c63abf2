#pragma once

// The Wayland setup joined to the application: its page commands, the
// first-run check and keyboard request, and the helper extension at start-up.

#include "app/commands/wayland_extension.hpp"
#include "app/commands/wayland_keyboard.hpp"
#include "app/commands/wayland_setup.hpp"

#include <asio/awaitable.hpp>

#include <memory>

namespace ov::app {

struct App;

commands::WaylandSetupContext wayland_setup_context(const std::shared_ptr<App>& app);
commands::WaylandKeyboardContext wayland_keyboard_context(const std::shared_ptr<App>& app);
commands::ShellExtensionContext shell_extension_context(App& app);

// The setup flow on the blocking pool; a flow that dies is logged with `Code::Wl01`.
asio::awaitable<void> run_wayland_setup_blocking(std::shared_ptr<App> app, bool user_requested);

// The prompting form of the setup, for the first-run step; blocking.
void check_wayland_setup(const std::shared_ptr<App>& app);

// Registers run_wayland_setup, run_wayland_undo, get_wayland_dependency_status,
// request_keyboard_control and test_wayland_paste, and the start-up step that
// installs the helper extension.
void setup_wayland(const std::shared_ptr<App>& app);

} // namespace ov::app
