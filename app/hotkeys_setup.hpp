#pragma once

// The hotkeys joined to the application: the subsystem built over App's
// services and what the rest calls of it (the recording road's cancel hotkey,
// the first-run prompts, the hotkey page commands), each of which looks the
// subsystem up when called.

#include "app/commands/hotkeys.hpp"

#include <functional>
#include <memory>

namespace ov::app::hotkeys {
class Hotkeys;
}

namespace ov::app {

struct App;

// After correction learning, whose observation a hotkey press ends; the set-up step places it.
std::shared_ptr<hotkeys::Hotkeys> make_hotkeys(const std::shared_ptr<App>& app);

std::function<void(bool armed)> arm_cancel_hotkey(const std::weak_ptr<App>& app);
std::function<void()> allow_deferred_hotkey_prompts(const std::weak_ptr<App>& app);
commands::HotkeyCommandContext hotkey_command_context(const std::weak_ptr<App>& app);

} // namespace ov::app
