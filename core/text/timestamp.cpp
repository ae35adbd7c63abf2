/*
 * Formats a time point as UTC text, taking date, time and milliseconds from one floored value so
 * that they agree.
 */
#include "core/text/timestamp.hpp"

#include <ctime>
#include <fmt/format.h>

namespace ov::text {

std::string utc_timestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    // Flooring to seconds first leaves `to_time_t` nothing to round, so 30.999 stays in second 30.
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(ms));
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, (ms.time_since_epoch() % 1s).count());
}

} // namespace ov::text
