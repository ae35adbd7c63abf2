#pragma once

// The unit of audio after capture: 16 kHz mono signed 16-bit PCM.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ov::core::audio {

inline constexpr std::uint32_t kPcmRate = 16'000;
inline constexpr std::size_t kFrameSamples = 320; // 20 ms
inline constexpr std::size_t kFrameBytes = kFrameSamples * sizeof(std::int16_t);

// 20 ms of audio; the last frame of a take may be shorter or longer.
struct PcmFrame {
    std::vector<std::int16_t> samples;

    std::size_t byte_size() const { return samples.size() * sizeof(std::int16_t); }
    // The samples as little-endian bytes, the form every consumer stores or sends.
    std::vector<std::uint8_t> bytes() const;
    void append_bytes_to(std::vector<std::uint8_t>& out) const;
};

// f32 in [−1, 1] to a 16-bit sample: clamped, scaled by 32 767 and truncated,
// so −1.0 gives −32 767 and NaN gives 0.
std::int16_t to_pcm16(float value);

PcmFrame make_frame(std::span<const float> samples);

} // namespace ov::core::audio
