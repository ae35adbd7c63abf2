#include "core/audio/recording_store.hpp"
#include "core/base/error.hpp"

#include "core/base/fd.hpp"
#include "core/base/owned.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include "core/text/uuid.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace ov::core::audio {

namespace fs = std::filesystem;

namespace {

const auto& store_log()
{
    static const auto log = ov::log::get("ov_core::audio::store");
    return log;
}

void put_u32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v & 0xff);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

bool all_of(std::string_view text, bool (*allowed)(char))
{
    return !text.empty() && std::ranges::all_of(text, allowed);
}

std::string path_text(const fs::path& path)
{
    return ov::text::to_valid_utf8(path.native());
}

} // namespace

std::string recording_file_name(double start_ms)
{
    // A negative time would make an identifier that validation refuses.
    const double whole = std::isfinite(start_ms) ? std::max(std::floor(start_ms), 0.0) : 0.0;
    std::string compact;
    for (char c : ov::text::random_uuid())
        if (c != '-')
            compact.push_back(c);
    return fmt::format("rec_{:.0f}_{}", whole, compact.substr(0, 12));
}

std::vector<std::uint8_t> encode_wav(std::span<const std::uint8_t> pcm)
{
    std::vector<std::uint8_t> out(kWavHeaderBytes + pcm.size());
    std::uint8_t* h = out.data();
    const auto n = static_cast<std::uint32_t>(pcm.size());
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, n + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);        // integer PCM
    put_u16(h + 22, 1);        // mono
    put_u32(h + 24, 16'000);   // sample rate
    put_u32(h + 28, 32'000);   // byte rate
    put_u16(h + 32, 2);        // block align
    put_u16(h + 34, 16);       // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, n);
    std::ranges::copy(pcm, out.begin() + kWavHeaderBytes);
    return out;
}

std::optional<fs::path> saved_recording_path(const fs::path& folder, std::string_view id)
{
    constexpr std::string_view kPrefix = "rec_";
    if (!id.starts_with(kPrefix))
        return std::nullopt;
    const std::string_view rest = id.substr(kPrefix.size());
    const auto underscore = rest.find('_');
    if (underscore == std::string_view::npos)
        return std::nullopt;
    const bool digits = all_of(rest.substr(0, underscore), [](char c) { return c >= '0' && c <= '9'; });
    const bool hex = all_of(rest.substr(underscore + 1),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!digits || !hex)
        return std::nullopt;
    return folder / (std::string(id) + ".wav");
}

std::optional<std::vector<std::uint8_t>> read_saved_recording(const fs::path& folder, std::string_view id)
{
    auto path = saved_recording_path(folder, id);
    if (!path)
        return std::nullopt;
    Fd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> bytes;
    auto failed = [&](int code) -> std::optional<std::vector<std::uint8_t>> {
        if (code != ENOENT)
            store_log()->warn("Could not read saved recording ({}) [{}]",
                              ov::core::io_error_kind_text(std::error_code(code, std::generic_category())),
                              ov::Code::Aud09);
        return std::nullopt;
    };
    if (!fd)
        return failed(errno);
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(errno);
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void delete_saved_recording(const fs::path& file)
{
    if (::unlink(file.c_str()) == 0 || errno == ENOENT)
        return;
    const std::error_code error(errno, std::generic_category());
    store_log()->warn("Could not delete saved recording {} ({}) [{}]", path_text(file),
                      ov::core::io_error_kind_text(error), ov::Code::Aud11);
}

void prune_saved_recordings(const fs::path& folder, const std::vector<std::string>& keep)
{
    // Read entry by entry: a listing that fails on one entry still reaches the others.
    const Owned<DIR, ::closedir> dir(::opendir(folder.c_str()));
    if (!dir) {
        if (errno != ENOENT)
            store_log()->warn("Could not list saved recordings ({}) [{}]",
                              ov::core::io_error_kind_text(std::error_code(errno, std::generic_category())),
                              ov::Code::Aud10);
        return;
    }
    bool failed_before = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            // The end of the listing, or a failure where the one before it failed too: the
            // listing stands still there, so nothing after it can be reached.
            if (errno == 0 || failed_before)
                break;
            failed_before = true;
            continue;
        }
        failed_before = false;
        const std::string name = ov::text::to_valid_utf8(entry->d_name);
        if (!name.ends_with(".wav"))
            continue;
        const std::string stem = name.substr(0, name.size() - 4);
        if (!keep.empty() && std::ranges::find(keep, stem) != keep.end())
            continue;
        delete_saved_recording(folder / entry->d_name);
    }
}

std::expected<fs::path, std::string> write_saved_recording(const fs::path& folder, std::string_view id,
                                                           std::span<const std::uint8_t> pcm)
{
    auto path = saved_recording_path(folder, id);
    if (!path)
        return std::unexpected(fmt::format("Refusing to save recording with invalid id: {}", id));
    const auto wav = encode_wav(pcm);
    auto written = ov::core::write_atomic(
        *path, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()), ov::core::FileAccess::Private);
    if (!written)
        return std::unexpected(ov::core::io_error_kind_text(written.error()));
    return *path;
}

} // namespace ov::core::audio
