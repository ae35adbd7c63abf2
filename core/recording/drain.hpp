#pragma once

// The end of a take's pipeline once the microphone is closed: flush what the
// pause gate still holds, fix the take's level statistics and hand its audio
// over.

#include "core/audio/capture_shared.hpp"
#include "core/recording/take.hpp"

#include <optional>

namespace ov::core::recording {

inline constexpr double kSilentPeak = 0.001;

struct CapturedAudio {
    ov::core::audio::Bytes pcm;
    ov::core::audio::Bytes sent;   // what the gate passed on to the live upload
    bool silent = false;
};

// The pipeline's audio after its last events went out; nothing when it was
// inactive or nothing was captured.
std::optional<CapturedAudio> drain_pipeline(ov::core::audio::CaptureShared& shared);

std::optional<LevelStats> capture_level_stats(ov::core::audio::CaptureShared& shared);

// Replaces the pipeline's live sink (or removes it); the stream is left alone.
void stop_capture_stream(ov::core::audio::CaptureShared& shared, ov::core::audio::LiveSink sink);

} // namespace ov::core::recording
