#pragma once

// The settings page's microphone commands.

#include "app/commands/recording_files.hpp"

namespace ov::audio {
class HostSlot;
}

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

// [{deviceId, label}, …] in the host's order; blocks (device queries, the host probe).
CommandResult list_microphones(ov::audio::HostSlot& slot, const Json& args);
// Linux has no microphone permission: always "granted".
CommandResult request_microphone_access(const Json& args);

// `slot` is the application's and lives as long as it does.
void register_commands(command_table::CommandTable& table, ov::audio::HostSlot& slot);

} // namespace ov::app::commands
