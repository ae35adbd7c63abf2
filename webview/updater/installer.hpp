#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace ov::webview::updater {

// Replaces the file at `target` (an installed AppImage) with `bytes`: a new
// file is written beside it, flushed, made executable, read back and compared,
// and only then renamed over the old one. On any failure the old file stays
// as it was and the new one is removed.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);

// Whether this process could replace `target` as `replace_file` does: a
// regular file (through any link) in a folder where it may create a file and
// rename it over the old one. Nothing is written.
std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& target);

} // namespace ov::webview::updater
