#pragma once

// The live upload's end of the capture. From the audio start of a take on,
// every 20 ms chunk the pause gate lets through arrives here on the capture
// worker's thread; a long pause sends an absent chunk now and then, which
// stands for 20 ms of silence. No call may block.

#include "backend/transcription/live_upload.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ov::app::recording {

// What one take's live upload is fed from: the chunks captured before the
// upload opened, then the upload itself.
struct LiveUploadSlot {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> buffered{};
    std::shared_ptr<ov::backend::LiveUpload> upload{};
};

class LiveUploadSink {
public:
    virtual ~LiveUploadSink() = default;
    // A start was asked for, whether or not it gets as far as the audio: a
    // question an older take left open is superseded.
    virtual void take_requested() {}
    // A new take's audio is about to start: forget the previous take's chunks.
    virtual void begin_take() {}
    // The take is recording: open the upload and send what was kept so far.
    virtual void start_upload() {}
    virtual void push(const std::optional<std::vector<std::uint8_t>>& chunk) { (void)chunk; }
    // The take was cancelled or its start undone: drop the upload.
    virtual void abort() {}
    // The take stopped and its last audio was drained: its upload leaves the
    // sink for the take's processing, so a take started next opens its own
    // beside it. None when the take had no live upload.
    virtual std::shared_ptr<LiveUploadSlot> end_take() { return nullptr; }
};

} // namespace ov::app::recording
