#pragma once

// The settings pages' commands as plain functions over JSON. Each reads its
// own arguments, changes the settings through the manager (which writes the
// settings file under its lock), announces what the change asks of the parts
// that follow the settings (the tray menu, the hotkeys, the indicator's
// colours, the theme, the launch-at-login entry, the upload) and sends its
// events. Commands that do nothing but this run where they are called;
// `sync_preferences_now` awaits the synchronisation.

#include "app/commands/settings_context.hpp"
#include "core/config/user_config.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

// The five hotkey settings as the hotkey service keeps them.
struct HotkeySettings {
    std::string hotkey;
    std::string secondaryHotkey;   // "" while unset
    std::string cancelTranscriptionHotkey;
    std::string repasteTranscriptionHotkey;
    bool toggleRecordingHotkey = true;
    bool operator==(const HotkeySettings&) const = default;
};

HotkeySettings hotkey_settings(const ov::core::UserConfig& config);

CommandResult get_config(const SettingsContext& context, const Json& args);
CommandResult update_config(const SettingsContext& context, const Json& args);     // {partial}
asio::awaitable<CommandResult> sync_preferences_now(SettingsContext context);
CommandResult tone_previews(const SettingsContext& context, const Json& args);
CommandResult get_keyboard_language(const SettingsContext& context, const Json& args);
CommandResult set_language_mode(const SettingsContext& context, const Json& args); // {mode}
CommandResult set_favorite_languages(const SettingsContext& context, const Json& args); // {languages}
CommandResult set_appearance(const SettingsContext& context, const Json& args);    // {appearance}
CommandResult set_launch_at_startup(const SettingsContext& context, const Json& args); // {enabled}
CommandResult set_last_seen_release_notes_version(const SettingsContext& context, const Json& args); // {version}
CommandResult get_app_version(const SettingsContext& context, const Json& args);

// The settings pages' commands and the per-application insertion modes, on the
// blocking pool; the synchronisation waits on its own task.
void register_commands(command_table::CommandTable& table, const SettingsContext& context);

} // namespace ov::app::commands
