/*
 * Announces the Upload topic through `settings`, which must be set.
 */
#include "app/commands/settings_context.hpp"

namespace ov::app::commands {

void SettingsContext::schedule_preferences_upload() const
{
    settings->announce({ov::core::SettingsTopic::Upload});
}

} // namespace ov::app::commands
