#pragma once

// The live upload's end of the capture. From the audio start of a take on,
// every frame the pause gate lets through arrives here on the capture
// worker's thread (a long pause as one silent keep-alive frame now and then).
// No call may block.

#include "audio/pcm_frame.hpp"

namespace orvane::recording {

class LiveUploadSink {
public:
    virtual ~LiveUploadSink() = default;
    // A new take's audio is about to start: forget the previous take's frames.
    virtual void begin_take() {}
    // The take is recording: open the upload and send what was kept so far.
    virtual void start_upload() {}
    virtual void push(const ov::audio::PcmFrame& frame) { (void)frame; }
    // The take was cancelled or its start undone: drop the upload.
    virtual void abort() {}
};

} // namespace orvane::recording
