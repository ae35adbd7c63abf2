#include "core/fs/atomic_write.hpp"

#include "core/base/fd.hpp"
#include "core/fs/io_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace ov::core {

using ov::Fd;

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kSharedFileMode = 0666;
constexpr mode_t kPrivateFolderMode = 0700;

std::atomic<detail::FsyncFunction> g_fsync{&::fsync};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (n == 0)
            return std::unexpected(make_error_code(FsErrc::write_zero));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Some file systems cannot flush (EINVAL, ENOTSUP); that is no reason to lose
// the write. Any other failure means the data may not be on disk.
std::expected<void, std::error_code> flush_to_disk(int fd)
{
    while (g_fsync.load()(fd) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP)
            return {};
        return std::unexpected(last_error());
    }
    return {};
}

} // namespace

detail::FsyncFunction detail::replace_fsync_for_testing(FsyncFunction fn) { return g_fsync.exchange(fn); }

std::expected<void, std::error_code> create_private_folders(const fs::path& folder)
{
    if (folder.empty())
        return {};
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = create_private_folders(folder.parent_path()); !parent)
            return parent;
    }
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
        return std::unexpected(last_error());
    return {};
}

namespace {

enum class Flush { ToDisk, No };

std::expected<void, std::error_code> write_through_temporary(const fs::path& target, std::string_view bytes,
                                                             FileAccess access, std::string_view temp_suffix,
                                                             Flush flush)
{
    const fs::path tmp = fs::path(target.native() + std::string(temp_suffix));
    const bool is_private = access == FileAccess::Private;

    if (target.has_parent_path()) {
        if (auto made = create_private_folders(target.parent_path()); !made)
            return made;
    }

    // A stale temporary file from an interrupted write must not block this one.
    (void)::unlink(tmp.c_str());

    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 is_private ? kPrivateFileMode : kSharedFileMode));
    if (!fd)
        return std::unexpected(last_error());

    auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        fd.reset();
        (void)::unlink(tmp.c_str());
        return std::unexpected(ec);
    };

    if (auto written = write_all(fd.get(), bytes); !written)
        return fail(written.error());
    if (flush == Flush::ToDisk) {
        if (auto flushed = flush_to_disk(fd.get()); !flushed)
            return fail(flushed.error());
    }
    // A failed close can mean the data never reached the disk.
    if (::close(fd.release()) != 0 && errno != EINTR)
        return fail(last_error());
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(last_error());

    if (is_private) {
        while (::chmod(target.c_str(), kPrivateFileMode) != 0 && errno == EINTR) {
        }
    }
    return {};
}

} // namespace

std::expected<void, std::error_code> write_atomic(const fs::path& target, std::string_view bytes, FileAccess access,
                                                  std::string_view temp_suffix)
{
    return write_through_temporary(target, bytes, access, temp_suffix, Flush::ToDisk);
}

std::expected<void, std::error_code> replace_file(const fs::path& target, std::string_view bytes, FileAccess access,
                                                  std::string_view temp_suffix)
{
    return write_through_temporary(target, bytes, access, temp_suffix, Flush::No);
}

} // namespace ov::core
