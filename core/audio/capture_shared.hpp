#pragma once

// What the stream callbacks and the capture worker reach of the recording
// controller's capture record, always through weak handles: they give up
// silently once it is gone.

#include "core/audio/pcm_frame.hpp"
#include "core/audio/pipeline.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ov::core::audio {

class CaptureObserver {
public:
    virtual ~CaptureObserver() = default;
    virtual void on_level(double level) = 0;
    virtual void on_pause(bool paused) = 0;
    virtual void on_microphone_stopped() = 0;
};

// The live upload's end: a chunk of released bytes, or nothing for a keep-alive.
using LiveSink = std::function<void(const std::optional<Bytes>& chunk)>;

struct CaptureShared {
    std::shared_ptr<CaptureObserver> observer;
    std::function<int()> pause_sensitivity = [] { return 3; };

    std::mutex pipeline_mutex;
    AudioPipeline pipeline;

    std::mutex live_sink_mutex;
    LiveSink live_sink;

    std::atomic<std::uint64_t> generation = 0;
    std::atomic<bool> stopped_reported = false;

    explicit CaptureShared(std::shared_ptr<CaptureObserver> obs, WallClock clock = system_wall_ms)
        : observer(std::move(obs)), pipeline(std::move(clock))
    {
    }
};

// One frame from the worker of `generation`: through the pipeline under its
// lock, then the events to the observer and the live sink outside it.
void pipeline_step(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation,
                   const ov::core::audio::PcmFrame& frame);

// Once per open: the microphone stopped delivering audio.
void report_microphone_stopped(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation);

} // namespace ov::core::audio
