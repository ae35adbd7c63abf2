#pragma once

// The live upload's end of the capture: while a take records, every frame the
// pause gate lets through arrives here on the capture worker's thread (a long
// pause as one silent keep-alive frame now and then). Calls must not block.

#include "audio/pcm_frame.hpp"

namespace orvane::recording {

class LiveUploadSink {
public:
    virtual ~LiveUploadSink() = default;
    // A take became active; frames follow.
    virtual void begin_take() {}
    virtual void push(const ov::audio::PcmFrame& frame) { (void)frame; }
    // The take was cancelled or its start undone: drop what is queued.
    virtual void abort() {}
    // The take stopped normally; its last frame has been pushed.
    virtual void end_take() {}
};

} // namespace orvane::recording
