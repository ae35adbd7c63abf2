#pragma once

// The main page keeps its list of recent dictations as one JSON text and
// stores it here whole; these commands only read, replace and delete that
// file, never look inside it. Each does its file work where it is called: the
// dispatcher runs them on the blocking pool.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

inline constexpr const char* kHistoryFileName = "history.json";

struct HistoryContext {
    std::filesystem::path file; // "history.json" in the application's data folder
    // The UTC time that names a file kept aside.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

CommandResult read_history(const HistoryContext& context, const Json& args);  // the text, or null without a file
CommandResult write_history(const HistoryContext& context, const Json& args); // {json}
CommandResult clear_history(const HistoryContext& context, const Json& args); // a missing file counts as cleared
// Renames a history the page could not read to a free "history.json.bad-<UTC time>" beside it,
// so a new history never overwrites it. Replies the new file name, or null without a file.
CommandResult set_aside_history(const HistoryContext& context, const Json& args);

void register_commands(command_table::CommandTable& table, const HistoryContext& context);

} // namespace ov::app::commands
