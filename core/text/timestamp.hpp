#pragma once

#include <chrono>
#include <string>

namespace ov::text {

// UTC to the millisecond in RFC 3339 form: "2026-03-01T08:15:30.250Z".
std::string utc_timestamp(std::chrono::system_clock::time_point time);

} // namespace ov::text
