#pragma once

// The live upload's end of the capture. From the audio start of a take on,
// every 20 ms chunk the pause gate lets through arrives here on the capture
// worker's thread; a long pause sends an absent chunk now and then, which
// stands for 20 ms of silence. No call may block.

#include <cstdint>
#include <optional>
#include <vector>

namespace ov::app::recording {

class LiveUploadSink {
public:
    virtual ~LiveUploadSink() = default;
    // A new take's audio is about to start: forget the previous take's chunks.
    virtual void begin_take() {}
    // The take is recording: open the upload and send what was kept so far.
    virtual void start_upload() {}
    virtual void push(const std::optional<std::vector<std::uint8_t>>& chunk) { (void)chunk; }
    // The take was cancelled or its start undone: drop the upload.
    virtual void abort() {}
};

} // namespace ov::app::recording
