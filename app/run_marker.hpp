#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ov::app {

inline constexpr const char* kRunMarkerName = "running.json";

// The marker an earlier run left: nullopt when there is none; otherwise its `pid`,
// `version` and `started` in the file's order (empty when it was unreadable or no object).
std::optional<nlohmann::ordered_json> read_previous_run_marker(const std::filesystem::path& marker);

// {"version":…,"started":…,"pid":…} on one line, no trailing newline.
std::string run_marker_line(std::string_view version, std::chrono::system_clock::time_point started, pid_t pid);

// Reads the earlier marker, writes this run's, and warns when the earlier run did not end cleanly.
void replace_run_marker(const std::filesystem::path& product_folder, std::string_view version);

} // namespace ov::app
