/*
 * Supplies the device's identifier from a small file in the product folder, creating the file when
 * it is missing or holds no UUID. The text read is normalised to one lower-case form before it is
 * returned. A newly made identifier is handed out only once its write has succeeded.
 */
#include "app/device_id.hpp"

#include "core/base/fd.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/text/uuid.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <expected>
#include <system_error>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

const auto& device_log()
{
    static const auto log = ov::log::get("ov_backend::device_id");
    return log;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// Only `text` is lowered, so `prefix` must be given in lower case. The cast matters because
// tolower is undefined for negative char values.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix,
                              [](char a, char b) { return std::tolower((unsigned char)a) == b; });
}

std::expected<std::string, std::error_code> read_small_file(const fs::path& file)
{
    ov::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no failure and the read
        // is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(std::error_code(errno, std::generic_category()));
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after appending, so the result can reach 4096 + 256 = 4352 bytes. The cut text is
        // returned as a success and left for normalise_uuid to judge.
        if (text.size() > 4096) // no identifier is that long; do not read a huge file whole
            return text;
    }
}

} // namespace

std::optional<std::string> normalise_uuid(std::string_view text)
{
    std::string_view body = trim(text);
    if (starts_with_ignoring_case(body, "urn:uuid:"))
        body.remove_prefix(9);
    else if (body.size() == 38 && body.front() == '{' && body.back() == '}')
        body = body.substr(1, 36);

    std::string hyphenated;
    // uuid_parse wants hyphens, so 32 plain digits are split 8-4-4-4-12, which with four hyphens
    // makes 36 characters. This also serves plain digits behind "urn:uuid:", but not inside
    // braces, where exactly 36 characters are expected.
    if (body.size() == 32 && std::ranges::all_of(body, [](unsigned char c) { return std::isxdigit(c); })) {
        hyphenated = std::string(body.substr(0, 8)) + "-" + std::string(body.substr(8, 4)) + "-" +
                     std::string(body.substr(12, 4)) + "-" + std::string(body.substr(16, 4)) + "-" +
                     std::string(body.substr(20));
    } else if (body.size() == 36) {
        // Only the length is known here; uuid_parse below rejects misplaced hyphens and characters
        // that are not hexadecimal.
        hyphenated = body;
    } else {
        return std::nullopt;
    }
    uuid_t id;
    if (uuid_parse(hyphenated.c_str(), id) != 0)
        return std::nullopt;
    // 36 characters and the terminating null.
    char out[37];
    uuid_unparse_lower(id, out);
    return std::string(out);
}

std::optional<std::string> load_device_id(const fs::path& product_folder)
{
    const fs::path file = product_folder / kDeviceIdFileName;
    auto text = read_small_file(file);
    if (text) {
        // Only a missing file leads on to a new identifier. After any other read error the
        // function gives up without writing, so an identifier that may still be in the file is not
        // replaced.
        if (auto id = normalise_uuid(*text))
            return id; // any accepted form is kept as the user's file has it
    } else if (text.error() != std::errc::no_such_file_or_directory) {
        device_log()->warn("Could not read the device id: {}", text.error().message());
        return std::nullopt;
    }

    // Also reached when the file was read but held no UUID, for instance when it is empty; its
    // content is then replaced.
    std::string id = ov::text::random_uuid();
    // Not flushed: set-up would wait on the disk, and a file the system lost is made again.
    if (auto written = ov::core::replace_file(file, id, ov::core::FileAccess::Shared); !written) {
        device_log()->warn("Could not save the device id: {}", written.error().message());
        // An identifier that could not be stored is withheld, since the next start would not find
        // it and would make a different one.
        return std::nullopt;
    }
    return id;
}

} // namespace ov::app
