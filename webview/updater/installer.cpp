#include "webview/updater/installer.hpp"

#include "core/base/fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

namespace ov::webview::updater {

namespace fs = std::filesystem;

namespace {

std::error_code last_error()
{
    return {errno, std::generic_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::unexpected(written < 0 ? last_error() : std::make_error_code(std::errc::io_error));
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// What is on the disk now is what was meant to be written.
std::expected<void, std::error_code> read_back_matches(int fd, std::span<const std::uint8_t> bytes)
{
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::unexpected(last_error());
    std::array<std::uint8_t, 64 * 1024> buffer{};
    std::size_t offset = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            break;
        const auto chunk = std::span(buffer).first(static_cast<std::size_t>(got));
        if (offset + chunk.size() > bytes.size() || !std::ranges::equal(chunk, bytes.subspan(offset, chunk.size())))
            return std::unexpected(std::make_error_code(std::errc::io_error));
        offset += chunk.size();
    }
    if (offset != bytes.size())
        return std::unexpected(std::make_error_code(std::errc::io_error));
    return {};
}

std::expected<void, std::error_code> fill(int fd, std::span<const std::uint8_t> bytes, mode_t mode)
{
    if (auto written = write_all(fd, bytes); !written)
        return written;
    if (::fsync(fd) != 0 || ::fchmod(fd, mode) != 0)
        return std::unexpected(last_error());
    return read_back_matches(fd, bytes);
}

struct RegularFile {
    fs::path path;
    struct stat status;
};

// A link to the AppImage keeps pointing at it: the file it names is the one replaced.
std::expected<RegularFile, std::error_code> resolve_regular_file(const fs::path& target)
{
    std::error_code ec;
    RegularFile file{.path = fs::canonical(target, ec), .status = {}};
    if (ec)
        return std::unexpected(ec);
    if (::stat(file.path.c_str(), &file.status) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(file.status.st_mode))
        return std::unexpected(std::make_error_code(std::errc::not_supported));
    return file;
}

} // namespace

std::expected<void, std::error_code> check_replaceable(const fs::path& target)
{
    auto file = resolve_regular_file(target);
    if (!file)
        return std::unexpected(file.error());
    const fs::path folder = file->path.parent_path();
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return std::unexpected(last_error());
    // In a sticky folder (such as /tmp) only the owner of the file or of the
    // folder may rename over the file.
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0)
        return std::unexpected(last_error());
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && file->status.st_uid != me && dir.st_uid != me)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return {};
}

std::expected<void, std::error_code> replace_file(const fs::path& target, std::span<const std::uint8_t> bytes)
{
    auto file = resolve_regular_file(target);
    if (!file)
        return std::unexpected(file.error());
    const fs::path& real = file->path;
    const mode_t mode = (file->status.st_mode & 0777) | S_IRUSR | S_IWUSR | S_IXUSR;

    std::string temp = (real.parent_path() / ("." + real.filename().string() + ".update-XXXXXX")).string();
    ov::Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return std::unexpected(last_error());
    auto filled = fill(fd.get(), bytes, mode);
    if (filled && ::rename(temp.c_str(), real.c_str()) != 0)
        filled = std::unexpected(last_error());
    if (!filled) {
        ::unlink(temp.c_str());
        return filled;
    }
    // The rename itself reaches the disk with the folder.
    if (ov::Fd folder(::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder)
        ::fsync(folder.get());
    return {};
}

} // namespace ov::webview::updater
