#include "backend/fallback_file.hpp"
#include "core/base/error.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/fs/io_error.hpp"
#include "core/json/bounded_parse.hpp"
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
// Sessions of a few keys take a few kilobytes.
constexpr std::size_t kMaxFallbackFileBytes = 1024 * 1024;

const auto& fallback_log()
{
    static const auto log = ov::log::get("ov_backend::session_store");
    return log;
}

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> read_bytes(const fs::path& path)
{
    return core::read_file_bounded(path, kMaxFallbackFileBytes, O_NOFOLLOW);
}

fs::path aside_path_for(const fs::path& path)
{
    auto name = path.filename().string();
    if (name.ends_with(".json"))
        name.resize(name.size() - 5);
    return path.parent_path() / (name + std::string(kDamagedSuffix));
}

// What the file holds when it cannot be used: its entries may still matter to
// the user, so it is moved beside itself before it is replaced or deleted.
std::expected<void, std::error_code> keep_aside(const fs::path& path)
{
    const auto aside = aside_path_for(path);
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return std::unexpected(last_error());
    if (::chmod(aside.c_str(), 0600) != 0)
        return std::unexpected(last_error());
    fallback_log()->info("Kept the damaged fallback sign-in storage aside as {}", aside.filename().string());
    return {};
}

// Moves a present file aside when it cannot be read or parsed; nothing for a
// good file or none.
std::expected<void, std::error_code> keep_aside_if_damaged(const fs::path& path)
{
    auto bytes = read_bytes(path);
    if (!bytes && bytes.error() == std::errc::no_such_file_or_directory)
        return {};
    if (bytes && parse_fallback_file(*bytes, /*quiet=*/true))
        return {};
    return keep_aside(path);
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

std::optional<FallbackMap> parse_fallback_file(std::string_view bytes, bool quiet)
{
    auto parsed = ov::json::parse<Json>(bytes);
    // JSON that is no object was not written by us either: damaged, kept aside, never read as empty.
    if (!parsed || !parsed->is_object()) {
        if (!quiet)
            fallback_log()->warn("Fallback sign-in storage is corrupt; ignoring it [{}]", ov::Code::Auth14);
        return std::nullopt;
    }
    const Json& value = *parsed;
    FallbackMap map;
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
            fallback_log()->warn("Could not read fallback sign-in storage ({}) [{}]",
                                 core::io_error_kind_text(bytes.error()), ov::Code::Auth13);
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
        written = keep_aside_if_damaged(path);
    if (written)
        written = core::write_atomic(path, serialize_fallback_file(map), core::FileAccess::Private);
    if (!written) {
        fallback_log()->warn("Could not write fallback sign-in storage ({}) [{}]",
                             core::io_error_kind_text(written.error()), ov::Code::Auth15);
        return false;
    }
    return true;
}

bool migrate_fallback_to_keyring(const fs::path& path, SecretStore& secrets)
{
    auto bytes = read_bytes(path);
    if (!bytes && bytes.error() != std::errc::file_too_large)
        return false;
    auto map = bytes ? parse_fallback_file(*bytes) : std::nullopt;
    if (!map) {
        if (auto kept = keep_aside(path); !kept) {
            fallback_log()->warn("Could not keep the damaged fallback sign-in storage aside ({}); keeping it [{}]",
                                 core::io_error_kind_text(kept.error()), ov::Code::Auth20);
            return false;
        }
        return true;
    }

    auto stop = [](const std::string& reason) {
        fallback_log()->warn("Could not move fallback sign-in storage into the system keyring ({}); keeping it [{}]",
                             reason, ov::Code::Auth20);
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
    fallback_log()->info("Moved fallback sign-in storage into the system keyring ({} saved, {} signed out)", saved,
                         signed_out);
    return true;
}

} // namespace ov::backend
