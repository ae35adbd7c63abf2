/*
 * Notices at start-up that the previous run did not end cleanly. A marker file still present in
 * the product folder counts as that sign: it is read, overwritten with this run's version, start
 * time and process id, and then reported in the log. The read has to come before the write, since
 * both use the same path.
 */
#include "app/run_marker.hpp"
#include "core/base/error.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "core/text/timestamp.hpp"

#include <unistd.h>

namespace ov::app {

namespace fs = std::filesystem;

// The marker is one short line of ours.
constexpr std::size_t kMaxRunMarkerBytes = 64 * 1024;

std::optional<nlohmann::ordered_json> read_previous_run_marker(const fs::path& marker)
{
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link still counts as a
    // marker. A failed status query counts as no marker.
    if (!fs::exists(fs::symlink_status(marker, ec)))
        return std::nullopt;
    // From here on a marker exists, so each failure returns this empty object instead of nullopt,
    // and the caller still warns, only without details.
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    const auto text = ov::core::read_file_bounded(marker, kMaxRunMarkerBytes);
    if (!text)
        return kept;
    const auto parsed = ov::json::parse<nlohmann::ordered_json>(*text);
    if (!parsed || !parsed->is_object())
        return kept;
    // Other keys are dropped before the result can reach the log: {"pid":7,"x":1} gives {"pid":7}.
    // Values are kept whatever their type.
    for (const auto& [key, value] : parsed->items())
        if (key == "pid" || key == "version" || key == "started")
            kept[key] = value;
    return kept;
}

std::string run_marker_line(std::string_view version, std::chrono::system_clock::time_point started, pid_t pid)
{
    nlohmann::ordered_json marker;
    marker["version"] = version;
    marker["started"] = ov::text::utc_timestamp(started);
    marker["pid"] = pid;
    return marker.dump();
}

void replace_run_marker(const fs::path& product_folder, std::string_view version)
{
    static const auto log = ov::log::get("orvane_lib::startup");
    const fs::path marker = product_folder / kRunMarkerName;
    const auto previous = read_previous_run_marker(marker);

    // A marker that cannot be written only costs the next start its warning. Not
    // flushed: set-up would wait on the disk, and a crashed process leaves it
    // written all the same.
    (void)ov::core::replace_file(marker, run_marker_line(version, std::chrono::system_clock::now(), ::getpid()),
                                 ov::core::FileAccess::Shared);

    if (previous) {
        // The leading space belongs to the details, so a message without them has no trailing
        // blank. The replace handler substitutes invalid UTF-8 where dump would otherwise throw.
        const std::string details =
            previous->empty() ? std::string{}
                              : " " + previous->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        log->warn("The previous run ended without a clean exit [{}]{}", ov::Code::Start08, details);
    }
}

} // namespace ov::app
