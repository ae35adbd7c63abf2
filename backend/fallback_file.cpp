#include "backend/fallback_file.hpp"

#include "core/base/fd.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/log/log.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <system_error>

namespace ov::backend {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr mode_t kPrivateFolderMode = 0700;

const auto& store_log()
{
    static const auto log = ov::log::get("ov_backend::session_store");
    return log;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> read_bytes(const fs::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::unexpected(last_error());
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The folder holds secrets: it is made 0700, and tightened to it when it is ours.
std::expected<void, std::error_code> prepare_private_folder(const fs::path& folder)
{
    if (folder.empty())
        return {};
    if (auto made = core::create_private_folders(folder); !made)
        return made;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::unexpected(last_error());
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(folder.c_str(), kPrivateFolderMode) != 0)
        return std::unexpected(last_error());
    return {};
}

// A link or another user's file in our place is not written through or replaced.
std::expected<void, std::error_code> check_target(const fs::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? std::expected<void, std::error_code>{} : std::unexpected(last_error());
    if (S_ISLNK(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    if (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode))
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return {};
}

} // namespace

std::optional<FallbackMap> parse_fallback_file(std::string_view bytes)
{
    const Json value = Json::parse(bytes, nullptr, false);
    if (value.is_discarded()) {
        store_log()->warn("Fallback sign-in storage is corrupt; ignoring it [E-AUTH-14]");
        return std::nullopt;
    }
    FallbackMap map;
    if (!value.is_object())
        return map;
    // The parser keeps the last of repeated names.
    for (const auto& [key, member] : value.items()) {
        if (member.is_string())
            map[key] = member.get<std::string>();
        else if (member.is_null())
            map[key] = std::nullopt;
    }
    return map;
}

std::string serialize_fallback_file(const FallbackMap& map)
{
    Json object = Json::object();
    for (const auto& [key, text] : map)
        object[key] = text ? Json(*text) : Json(nullptr);
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<FallbackMap> read_fallback_file(const fs::path& path)
{
    auto bytes = read_bytes(path);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory)
            store_log()->warn("Could not read fallback sign-in storage ({}) [E-AUTH-13]",
                              core::io_error_kind_text(bytes.error()));
        return std::nullopt;
    }
    return parse_fallback_file(*bytes);
}

bool write_fallback_file(const fs::path& path, const FallbackMap& map)
{
    auto written = prepare_private_folder(path.parent_path());
    if (written)
        written = check_target(path);
    if (written)
        written = core::write_atomic(path, serialize_fallback_file(map), core::FileAccess::Private);
    if (!written) {
        store_log()->warn("Could not write fallback sign-in storage ({}) [E-AUTH-15]",
                          core::io_error_kind_text(written.error()));
        return false;
    }
    return true;
}

bool migrate_fallback_to_keyring(const fs::path& path, SecretStore& secrets)
{
    auto bytes = read_bytes(path);
    if (!bytes)
        return false;
    auto map = parse_fallback_file(*bytes);
    if (!map)
        return ::unlink(path.c_str()) == 0;

    auto stop = [](const std::string& reason) {
        store_log()->warn("Could not move fallback sign-in storage into the system keyring ({}); keeping it [E-AUTH-20]",
                          reason);
        return false;
    };
    int saved = 0;
    int signed_out = 0;
    for (const auto& [key, text] : *map) {
        auto moved = text ? secrets.set(key, *text) : secrets.remove(key);
        if (!moved)
            return stop(moved.error());
        auto back = secrets.get(key);
        if (!back)
            return stop(back.error());
        if (*back != text)
            return stop("did not read back");
        ++(text ? saved : signed_out);
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return stop(core::io_error_kind_text(last_error()));
    store_log()->info("Moved fallback sign-in storage into the system keyring ({} saved, {} signed out)", saved,
                      signed_out);
    return true;
}

} // namespace ov::backend
