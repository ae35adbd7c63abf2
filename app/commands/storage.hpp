#pragma once

// The earlier generation kept its page state in the browser engine's local
// storage, a LevelDB store. The main page asks for chosen keys of it once to
// carry them over. The store is only ever read from a private copy, so a store
// that its own program still has open, or a damaged one, is never changed.
// The copy takes at most kMaxLegacyStoreBytes: a larger store is a failure.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

using Json = nlohmann::ordered_json;
using CommandResult = std::expected<Json, std::string>;

// The browser engine kept at most 10 MiB per origin; this leaves room for the
// older versions of records that LevelDB keeps until it compacts.
inline constexpr std::size_t kMaxLegacyStoreBytes = std::size_t{128} << 20;

// Entry name to text, ordered by the names' UTF-8 bytes.
using LegacyValues = std::map<std::string, std::string>;

// The record key of a local-storage entry of the "file://" origin.
std::string legacy_record_key(std::string_view name);
// A record value as text; nothing when it is undecodable.
std::optional<std::string> decode_legacy_value(std::string_view bytes);

// Reads the names from "Local Storage/leveldb" under `product_folder`: nothing
// without a store, else the names found with a decodable value, or the
// failure's text. Blocks: files and the LevelDB reader.
std::expected<std::optional<LegacyValues>, std::string>
read_legacy_local_storage(const std::filesystem::path& product_folder, const std::vector<std::string>& names,
                          std::size_t max_bytes = kMaxLegacyStoreBytes);

// {keys}: null without a store, else an object of the found names.
CommandResult legacy_local_storage(const std::filesystem::path& product_folder, const Json& args);

struct LegacyStorageContext {
    std::filesystem::path product_folder;
};

void register_commands(command_table::CommandTable& table, const LegacyStorageContext& context);

} // namespace ov::app::commands
