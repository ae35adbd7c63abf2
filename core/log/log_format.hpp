#pragma once

// Which records the diagnostics log keeps and how their line looks.

#include "core/log/record.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace ov::log {

// The application's own targets ("orvane…", "ov_…") are kept at every level,
// other components' only at Error and Warn.
bool log_enabled(Level level, std::string_view target);

// "[<UTC time>] [<LEVEL>] [<last segment of target>] <message>\n"
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message);

// The text after the last "::", or the whole target without one.
std::string_view last_segment(std::string_view target);

} // namespace ov::log
