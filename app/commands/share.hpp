#pragma once

// The share card commands: the pages render a card and hand its PNG here to be
// saved into the user's download folder or copied to the clipboard. Every
// refusal is an ordinary reply (`success` false, `error`); only a missing or
// mistyped argument rejects the call.

#include "app/commands/recording_files.hpp"
#include "app/commands/share_image.hpp"
#include "core/env/environment.hpp"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ov::app::command_table {
class CommandTable;
}

namespace ov::app::commands {

// "orvane-" + 1..60 of [a-z0-9-] + ".png".
bool valid_share_file_name(std::string_view name);

// The download entry of the user's "user-dirs.dirs"; no fallback folder. A
// file of more than kMaxUserDirsBytes (it holds a few lines) has no entry.
inline constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::optional<std::filesystem::path> user_download_folder(const ov::env::EnvLookup& env);

// The full text of an I/O failure for a page: the system's message with the error number.
std::string io_error_text(std::error_code error);

using RevealFile = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
// Asks the desktop's file manager to show the file selected.
std::expected<void, std::string> reveal_with_file_manager(const std::filesystem::path& file);
// Reveals the file; a failure is only logged. Callers never learn the outcome.
void show_in_file_manager(const RevealFile& reveal, const std::filesystem::path& file);

// Writes a new file whole, never through a symbolic link; `create_flags` adds
// O_EXCL or O_TRUNC. A write that fails part-way removes the file again.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes, int create_flags, mode_t mode);

// Puts the image on the desktop clipboard (GTK, done on the main thread).
std::expected<void, std::string> copy_image_to_clipboard(const RgbaImage& image);

struct ShareContext {
    std::function<std::optional<std::filesystem::path>()> download_folder = [] {
        return user_download_folder(ov::env::process_environment());
    };
    std::function<std::expected<void, std::string>(const RgbaImage&)> copy_image = copy_image_to_clipboard;
    RevealFile reveal = reveal_with_file_manager;
};

CommandResult share_save_file(const ShareContext& context, const Json& args);    // {filename, dataBase64}
CommandResult share_copy_image(const ShareContext& context, const Json& args);   // {pngDataUrl}

void register_commands(command_table::CommandTable& table, const ShareContext& context);

} // namespace ov::app::commands
