/*
 * Decides which records are kept and builds their line, in functions that share no state.
 */
#include "core/log/log_format.hpp"

#include "core/text/timestamp.hpp"

#include <fmt/format.h>

namespace ov::log {

bool log_enabled(Level level, std::string_view target)
{
    // "ov_core::hooks" passes even at Debug, while "spdlog" needs Warn or Error.
    if (target.starts_with("orvane") || target.starts_with("ov_"))
        return true;
    return level == Level::Error || level == Level::Warn;
}

std::string_view last_segment(std::string_view target)
{
    auto at = target.rfind("::");
    // Skips both colons; the result points into the caller's text and must not outlive it.
    return at == std::string_view::npos ? target : target.substr(at + 2);
}

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message)
{
    return fmt::format("[{}] [{}] [{}] {}\n", text::utc_timestamp(time), to_string(level), last_segment(target),
                       message);
}

} // namespace ov::log
