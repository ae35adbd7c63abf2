#pragma once

// How long processing waits for the service, from the length of a take's
// 16 kHz mono 16-bit PCM (32 000 bytes a second). Longer takes get longer,
// but bounded, waits: the live wait runs from 25 s to 65 s, the whole-take
// wait from 35 s to 165 s.

#include <chrono>
#include <cstdint>

namespace ov::app::recording {

struct TakeTiming {
    std::uint64_t duration_ms = 0;
    std::uint64_t response_allowance_ms = 0;
    std::uint64_t live_wait_ms = 0;
    std::uint64_t whole_take_wait_ms = 0;

    std::chrono::milliseconds live_wait() const { return std::chrono::milliseconds(live_wait_ms); }
    std::chrono::milliseconds whole_take_wait() const { return std::chrono::milliseconds(whole_take_wait_ms); }
};

// `pcm_bytes` is 0 when the take has no audio.
TakeTiming take_timing(std::uint64_t pcm_bytes);

} // namespace ov::app::recording
