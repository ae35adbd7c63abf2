#pragma once

// The Wayland setup's page commands: the setup and its undoing, typing's
// status and the keyboard grant, and the test paste. What each reaches of
// the application is made when the command arrives, as the recording road the
// test paste types through is set up after the commands are registered.

#include "app/commands/wayland_keyboard.hpp"
#include "app/commands/wayland_setup.hpp"

#include <functional>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

struct WaylandCommandContexts {
    std::function<WaylandSetupContext()> setup = [] { return WaylandSetupContext{}; };
    std::function<WaylandKeyboardContext()> keyboard = [] { return WaylandKeyboardContext{}; };
    std::function<TestPasteContext()> test_paste = [] { return TestPasteContext{}; };
};

// The setup flow on the blocking pool; a flow that dies is logged with `Code::Wl01`.
asio::awaitable<void> run_wayland_setup_blocking(ov::core::async::Runtime& runtime, WaylandSetupContext context,
                                                 bool user_requested);

void register_commands(command_table::CommandTable& table, WaylandCommandContexts contexts);

} // namespace ov::app::commands
