#include "core/fs/bounded_read.hpp"

#include "core/base/fd.hpp"
#include "core/text/utf8.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace ov::core {

std::expected<std::string, std::error_code> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes,
                                                              int open_flags)
{
    const auto last_error = [] { return std::error_code(errno, std::generic_category()); };
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags));
    if (!fd)
        return std::unexpected(last_error());
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        // One byte past the limit is enough to know the file is too long.
        const std::size_t room = max_bytes - bytes.size();
        const std::size_t want = room < buffer.size() ? room + 1 : buffer.size();
        const ssize_t n = ::read(fd.get(), buffer.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(last_error());
        if (n == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::size_t max_bytes)
{
    auto text = read_file_bounded(path, max_bytes, O_NONBLOCK);
    if (!text || !ov::text::is_valid_utf8(*text))
        return std::nullopt;
    return std::move(*text);
}

} // namespace ov::core
