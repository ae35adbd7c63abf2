#pragma once

// The history page's commands over the saved recordings. Each body runs after
// its arguments were read and does its file work where it is called: the
// dispatcher runs these on the blocking pool.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;
using BytesResult = std::expected<std::vector<std::uint8_t>, std::string>;

struct RecordingFilesContext {
    std::filesystem::path recordings_folder;
    // Reads `disableLocalTranscriptionHistory` from the settings.
    std::function<bool()> history_disabled = [] { return false; };
    // Asks the desktop's file manager to show the file selected; an error text on failure.
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> reveal_in_folder =
        [](const std::filesystem::path&) -> std::expected<void, std::string> {
        return std::unexpected("no file manager available");
    };
};

CommandResult reconcile_recordings(const RecordingFilesContext& context, const Json& args);   // {ids: [...]}
CommandResult clear_recordings(const RecordingFilesContext& context, const Json& args);
CommandResult delete_recording(const RecordingFilesContext& context, const Json& args);       // {id}
CommandResult show_recording_in_folder(const RecordingFilesContext& context, const Json& args);
// The whole WAV file as a raw-bytes reply.
BytesResult get_recording_audio(const RecordingFilesContext& context, const Json& args);

void register_commands(command_table::CommandTable& table, const RecordingFilesContext& context);

} // namespace ov::app::commands
