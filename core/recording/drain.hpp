#pragma once

// The end of a take's capture: close the microphone, flush what the pause
// gate still holds, fix the take's level statistics and hand its audio over.
// A take whose device delivered practically nothing is diagnosed first.

#include "core/audio/capture_state.hpp"
#include "core/recording/take.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ov::core::recording {

inline constexpr double kSilentPeak = 0.001;

struct CapturedAudio {
    ov::core::audio::Bytes pcm;
    ov::core::audio::Bytes sent;   // what the gate passed on to the live upload
    bool silent = false;
};

// The silent-take report after "raw peak …, <description>": the sound
// server's and an ALSA probe's view. Blocks (server queries, a 1 s probe).
using SilentReport = std::function<std::string()>;
std::string system_silent_report();

// Blocking. No audio when the microphone was already closed, the pipeline is
// inactive or nothing was captured.
std::optional<CapturedAudio> finish_capture(ov::core::audio::CaptureState& state,
                                            const SilentReport& report = system_silent_report);

bool capture_stream_present(ov::core::audio::CaptureState& state);
std::optional<LevelStats> capture_level_stats(ov::core::audio::CaptureShared& shared);

// Replaces the pipeline's live sink (or removes it); the stream is left alone.
void stop_capture_stream(ov::core::audio::CaptureShared& shared, ov::core::audio::LiveSink sink);

// Ignores audio still arriving, empties the pipeline and closes the
// microphone without waiting for it.
void reset_capture(ov::core::audio::CaptureState& state);

} // namespace ov::core::recording
