#pragma once

// The settings page's commands over the per-application insertion modes.
// Each reply carries the paste-preferences view: the stored modes and the
// recent targets under their desktop names, followed by the applications
// that have a mode of their own but were never a recent target.

#include "app/commands/settings_context.hpp"

namespace ov::app::commands {

Json paste_preferences_view(const SettingsContext& context);

CommandResult paste_preferences_get(const SettingsContext& context, const Json& args);
CommandResult paste_preferences_set(const SettingsContext& context, const Json& args);         // {appId, mode}
CommandResult paste_preferences_remove(const SettingsContext& context, const Json& args);      // {appId}
CommandResult paste_preferences_default_set(const SettingsContext& context, const Json& args); // {mode}

} // namespace ov::app::commands
