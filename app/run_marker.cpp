#include "app/run_marker.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/text/timestamp.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace orvane::app {

namespace fs = std::filesystem;

std::optional<nlohmann::ordered_json> read_previous_run_marker(const fs::path& marker)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(marker, ec)))
        return std::nullopt;
    nlohmann::ordered_json kept = nlohmann::ordered_json::object();
    std::ifstream in(marker, std::ios::binary);
    if (!in)
        return kept;
    std::stringstream text;
    text << in.rdbuf();
    const auto parsed = nlohmann::ordered_json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return kept;
    for (const auto& [key, value] : parsed.items())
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

    // A marker that cannot be written only costs the next start its warning.
    (void)ov::core::write_atomic(marker, run_marker_line(version, std::chrono::system_clock::now(), ::getpid()),
                                 ov::core::FileAccess::Shared);

    if (previous) {
        const std::string details = previous->empty() ? std::string{} : " " + previous->dump();
        log->warn("The previous run ended without a clean exit [E-START-08]{}", details);
    }
}

} // namespace orvane::app
