#pragma once

// The settings page's hotkey commands: the label of a hotkey text, setting and
// resetting the hotkey of a role, and capturing a combination the user presses.
// All but `format_hotkey` block (the service may wait for its backend; a
// capture waits for keys), so they run on the blocking pool.

#include "app/commands/settings_commands.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "hotkey/service.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

struct HotkeyCommandContext {
    // None until the start-up has built it.
    std::function<std::shared_ptr<ov::hotkey::HotkeyService>()> service = [] { return nullptr; };
    std::chrono::milliseconds capture_limit{10'000};
};

// The settings' hotkeys in the service's terms; an empty second hotkey is none.
ov::hotkey::HotkeySettings service_hotkey_settings(const HotkeySettings& settings);

// The service takes over the hotkey settings of `user` and registers the
// hotkeys that differ from its copy.
void apply_hotkey_settings(ov::hotkey::HotkeyService& service, const ov::core::UserConfig& user);

// Applies the hotkey settings after each announced change of them, on the
// blocking pool, for as long as the service lives.
void follow_hotkey_settings(ov::core::async::Runtime& runtime, const ov::core::ConfigManager& settings,
                            const std::shared_ptr<ov::hotkey::HotkeyService>& service);

CommandResult format_hotkey(const Json& args);                                   // {hotkey}
CommandResult set_hotkey(const HotkeyCommandContext& context, const Json& args); // {role, hotkey}
CommandResult reset_hotkey_to_default(const HotkeyCommandContext& context, const Json& args);
CommandResult capture_hotkey(const HotkeyCommandContext& context, const Json& args); // {role}

void register_commands(command_table::CommandTable& table, const HotkeyCommandContext& context);

} // namespace ov::app::commands
