#pragma once

// The capture worker: mono chunks at the device rate in, 20 ms frames of
// 16 kHz 16-bit audio out, and a report when the microphone goes quiet.

#include "audio/capture_channel.hpp"
#include "core/audio/pcm_frame.hpp"

#include <chrono>
#include <functional>

namespace ov::audio {

inline constexpr std::chrono::milliseconds kSilenceLimit{8000};

struct CaptureWorkerHooks {
    std::function<void(ov::core::audio::PcmFrame frame)> on_frame{};
    // The microphone stopped delivering: a stream error, or no chunk within
    // the silence limit (reported once until the next chunk arrives).
    std::function<void()> on_stopped{};
    std::chrono::milliseconds silence_limit = kSilenceLimit;
    std::function<void()> on_idle{};   // optional: every silence limit that passed without a message
};

// Turns chunks at `input_rate` into frames until the channel closes or a stop
// arrives, then flushes what is left as one last frame of any length.
void run_capture_worker(CaptureChannel channel, std::uint32_t input_rate, const CaptureWorkerHooks& hooks);

} // namespace ov::audio
