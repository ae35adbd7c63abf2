/*
 * Deletes a fixed set of named files and folders from the product folder, and one from the cache
 * folder when there is one. Entries are handled one by one: a failure is logged as a warning and
 * the rest still get their turn. Paths that were removed are collected and logged together in one
 * line.
 */
#include "app/legacy_leftovers.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <array>
#include <string_view>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

// The size must match the list. One name too many fails to compile; one too few leaves an empty
// name at the end, and joining that to the product folder gives the folder itself, which
// remove_entry would delete with everything in it. Names are matched exactly, so an entry not
// listed here stays.
constexpr std::array<std::string_view, 39> kProductFolderLeftovers{
    ".updaterId",
    "blob_storage",
    "Cache",
    "Code Cache",
    "Cookies",
    "Cookies-journal",
    "Crashpad",
    "DawnGraphiteCache",
    "DawnWebGPUCache",
    "DevToolsActivePort",
    "Dictionaries",
    "DIPS",
    "DIPS-wal",
    "GPUCache",
    "IndexedDB",
    "Local State",
    "Network",
    "Network Persistent State",
    "Partitions",
    "pending-update.json",
    "Platform Notifications",
    "Preferences",
    "QuotaManager",
    "QuotaManager-journal",
    "Service Worker",
    "Session Storage",
    "Shared Dictionary",
    "shared_proto_db",
    "SharedStorage",
    "SharedStorage-wal",
    "TransportSecurity",
    "Trust Tokens",
    "Trust Tokens-journal",
    "VideoDecodeStats",
    "WebrtcVideoStats",
    "WebStorage",
    "SingletonCookie",
    "SingletonLock",
    "SingletonSocket",
};
constexpr std::string_view kCacheFolderLeftover = "orvane-updater";

const std::shared_ptr<ov::log::Logger>& cleanup_log()
{
    static const auto log = ov::log::get("orvane_lib::cleanup");
    return log;
}

// Removes one entry without following a symbolic link; true when something was removed.
bool remove_entry(const fs::path& path)
{
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // A missing entry can set ec too, but that is the ordinary case and passes without a warning.
    if (ec && status.type() != fs::file_type::not_found) {
        cleanup_log()->warn("Could not remove {} from a previous version: {} [{}]", path.string(), ec.message(),
                            ov::Code::Start06);
        return false;
    }
    if (status.type() == fs::file_type::not_found)
        return false;
    // The type comes from symlink_status, so a link to a folder counts as a link and goes to the
    // plain remove, which deletes the link and leaves its target.
    if (status.type() == fs::file_type::directory)
        fs::remove_all(path, ec); // links inside are removed, never followed
    else
        fs::remove(path, ec);
    if (ec) {
        cleanup_log()->warn("Could not remove {} from a previous version: {} [{}]", path.string(), ec.message(),
                            ov::Code::Start06);
        return false;
    }
    return true;
}

} // namespace

std::vector<fs::path> remove_leftover_entries(const fs::path& product_folder, const std::optional<fs::path>& cache_folder)
{
    std::vector<fs::path> removed;
    for (std::string_view name : kProductFolderLeftovers)
        if (fs::path path = product_folder / name; remove_entry(path))
            removed.push_back(std::move(path));
    if (cache_folder)
        if (fs::path path = *cache_folder / kCacheFolderLeftover; remove_entry(path))
            removed.push_back(std::move(path));
    return removed;
}

void remove_legacy_leftovers(const fs::path& product_folder, const std::optional<fs::path>& cache_folder)
{
    const auto removed = remove_leftover_entries(product_folder, cache_folder);
    // With nothing removed there is no log line, so later starts stay quiet.
    if (removed.empty())
        return;
    std::string list;
    for (const auto& path : removed)
        list += (list.empty() ? "" : ", ") + path.string();
    cleanup_log()->info("Cleaned up {} files from a previous version: {}", removed.size(), list);
}

} // namespace ov::app
