#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace ov::core {

// Whether a state file holds something only its owner may read.
enum class FileAccess { Shared, Private };

// Replaces `target` with `bytes` so that a crash leaves either the old or the
// whole new content: writes "<target><temp_suffix>" (0600 when private, 0666
// before the umask otherwise; never through a link), flushes it to disk and
// renames it over the target.
// Missing parent folders are created with mode 0700. On failure the temporary
// file is gone, the target untouched, and the failing step's error is given.
std::expected<void, std::error_code> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                  FileAccess access, std::string_view temp_suffix = ".tmp");

// The same without the flush, for a file the program makes again whenever it is
// missing or unreadable (an image it hands the desktop, the marker of a running
// instance): the call never waits on the disk, whose flush stalls for as long as
// the file system takes to commit everything else pending. A crash of the
// process still leaves the old or the whole new content; one of the system may
// leave the file empty or missing.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                  FileAccess access, std::string_view temp_suffix = ".tmp");

// Creates `folder` and its missing ancestors with mode 0700; an existing
// folder is left as it is.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& folder);

namespace detail {
// Lets tests stand in for fsync to see how a failing disk is handled; gives the previous one.
using FsyncFunction = int (*)(int);
FsyncFunction replace_fsync_for_testing(FsyncFunction fn);
} // namespace detail

} // namespace ov::core
