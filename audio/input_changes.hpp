#pragma once

// Waiting for the sound server to report a change to its inputs, so that a
// watcher of the microphone list need not wake while nothing changes.

#include "audio/audio_host.hpp"

#include <stop_token>

namespace ov::audio {

// Blocks until the input devices or the default one may differ from their last
// listing on `host`, or until `stop`; false at once when the host cannot tell
// (a PulseAudio server that reports its changes can).
bool wait_for_input_change(AudioHost& host, std::stop_token stop);

} // namespace ov::audio
