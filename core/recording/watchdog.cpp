/*
 * Decides from one snapshot of the take's flags and the caller's clock whether the take is stuck,
 * and words the reason.
 */
#include "core/recording/watchdog.hpp"

#include "core/recording/take.hpp"

#include <fmt/format.h>

namespace ov::core::recording {

std::optional<std::string> stuck_reason(const FlagsSnapshot& flags, std::uint64_t now_ms, std::uint64_t running_limit_ms)
{
    if (!flags.active)
        return std::nullopt;
    // A release time of 0 was never reported, whatever `key_held` says.
    const bool released = !flags.key_held && flags.key_released_ms != 0;
    // Both limits are strict: 10 000 ms after the release is still fine, 10 001 is stuck.
    const bool key_stuck = released && elapsed_ms(flags.key_released_ms, now_ms) > kKeyUpLimitMs;
    const bool too_long = elapsed_ms(flags.started_at_ms, now_ms) > running_limit_ms;
    if (!key_stuck && !too_long)
        return std::nullopt;
    // The wording follows `released`, not the limit that was passed; whole seconds are cut, so 10
    // 999 ms reads "10s".
    if (released)
        return fmt::format("key up {}s ago", elapsed_ms(flags.key_released_ms, now_ms) / 1000);
    return fmt::format("running {}s", elapsed_ms(flags.started_at_ms, now_ms) / 1000);
}

} // namespace ov::core::recording
