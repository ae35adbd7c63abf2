/*
 * Derives a take's waits from its byte count, clamping each floating-point result before it
 * becomes an integer.
 */
#include "app/recording/processing/take_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ov::app::recording {
namespace {

// Negative and not-a-number give 0, too large the largest value.
std::uint64_t saturating(double value)
{
    if (!(value > 0))
        return 0;
    // The largest value rounds up to 2^64 as a double, so equality must saturate too.
    if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

} // namespace

TakeTiming take_timing(std::uint64_t pcm_bytes)
{
    // A 60 s take has 1,920,000 bytes: 60000 ms, allowance 10000 + 3000 = 13000, live wait 31000,
    // whole-take wait 30000 + 26000 + 15000 = 71000.
    TakeTiming timing;
    timing.duration_ms = saturating(std::ceil(static_cast<double>(pcm_bytes) / 32000.0 * 1000.0));
    const double duration = static_cast<double>(timing.duration_ms);
    timing.response_allowance_ms = std::min<std::uint64_t>(10000 + saturating(std::ceil(duration * 0.05)), 30000);
    timing.live_wait_ms = 2 * timing.response_allowance_ms + 5000;
    timing.whole_take_wait_ms = std::min<std::uint64_t>(saturating(std::ceil(duration / 2.0)), 90000) +
                                2 * timing.response_allowance_ms + 15000;
    return timing;
}

} // namespace ov::app::recording
