#pragma once

// The hotkey service in the application: its start off the GTK main thread,
// the cancel hotkey's arming by the recording road, the service following the
// hotkey settings, the first-run prompts and the hotkey page commands.

#include "app/commands/hotkeys.hpp"

#include <functional>
#include <memory>

namespace ov::hotkey {
class HotkeyService;
}

namespace ov::app {

struct App;

// Start-up, called on the GTK main thread after the tray: the service is built and started on a blocking worker.
void start_hotkeys(const std::shared_ptr<App>& app);

// The service once the start-up has built it, else none.
std::shared_ptr<ov::hotkey::HotkeyService> hotkey_service(const App& app);

// What the recording road and the pages call; each looks the service up when called.
std::function<void(bool armed)> arm_cancel_hotkey(const std::weak_ptr<App>& app);
std::function<void()> allow_deferred_hotkey_prompts(const std::weak_ptr<App>& app);
commands::HotkeyCommandContext hotkey_command_context(const std::weak_ptr<App>& app);

} // namespace ov::app
