#pragma once

// The personal-dictionary page's commands. The dictionary lives in the
// settings; every edit is saved before the reply, then scheduled for upload
// and announced with `dictionary-updated`. `dictionary_test` changes nothing:
// it tells whether an entry being edited would fire on its own find text.

#include "app/commands/settings_commands.hpp"

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

CommandResult dictionary_get(const SettingsContext& context, const Json& args);
CommandResult dictionary_upsert(const SettingsContext& context, const Json& args); // {entry}
CommandResult dictionary_remove(const SettingsContext& context, const Json& args); // {entryId}
CommandResult dictionary_test(const SettingsContext& context, const Json& args);   // {entry}

// The dictionary's commands reach it through the settings that hold it.
struct DictionaryContext {
    SettingsContext settings;
};

// On the blocking pool, as every edit writes the settings file.
void register_commands(command_table::CommandTable& table, const DictionaryContext& context);

} // namespace ov::app::commands
