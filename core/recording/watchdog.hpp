#pragma once

// The watchdog's decision for one check of an active take: stuck when the
// hotkey was released long ago without a stop, or when it runs past the limit.

#include <cstdint>
#include <optional>
#include <string>

namespace ov::core::recording {

inline constexpr std::uint64_t kKeyUpLimitMs = 10'000;

struct FlagsSnapshot {
    bool active = false;
    bool key_held = false;
    std::uint64_t started_at_ms = 0;
    std::uint64_t key_released_ms = 0;
};

// "key up {}s ago" or "running {}s" when the take must be force-stopped.
std::optional<std::string> stuck_reason(const FlagsSnapshot& flags, std::uint64_t now_ms, std::uint64_t running_limit_ms);

} // namespace ov::core::recording
