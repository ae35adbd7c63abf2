#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ov::core {

// The whole of a file written by someone else, when it holds at most
// `max_bytes`: a longer one fails with std::errc::file_too_large as soon as
// the limit is passed, without the rest being read. `open_flags` are added to
// O_RDONLY | O_CLOEXEC (O_NOFOLLOW, for instance).
std::expected<std::string, std::error_code> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes,
                                                              int open_flags = 0);

// A whole text file of at most `max_bytes`; nothing when it is missing,
// unreadable, longer or not valid UTF-8. A FIFO in its place is not waited on.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace ov::core
