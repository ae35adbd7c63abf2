/*
 * Ends a take: under the pipeline's lock it switches the pipeline off, pushes the queued rest
 * through it and moves the audio out, then delivers the resulting events once that lock is
 * released. The take's levels are stored after the reset, where capture_level_stats can read them
 * later. The live sink has a lock of its own, so replacing it waits for a chunk that is just being
 * delivered.
 */
#include "core/recording/drain.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <utility>

namespace ov::core::recording {

namespace {

using ov::core::audio::CaptureShared;
using ov::core::audio::PipelineEvent;

// Joins several lambdas into one visitor; an event type that no lambda accepts does not compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// As during capture: levels and pauses to the observer, chunks to the live sink.
void deliver(CaptureShared& shared, std::vector<PipelineEvent>& events)
{
    namespace event = ov::core::audio::event;
    // An empty optional stands for a keep-alive. The lock is taken anew for each call, so the sink
    // may be replaced between two events.
    auto to_sink = [&](const std::optional<ov::core::audio::Bytes>& chunk) {
        std::lock_guard lock(shared.live_sink_mutex);
        if (shared.live_sink)
            shared.live_sink(chunk);
    };
    for (auto& e : events)
        std::visit(Overloaded{
                       [&](const event::Level& l) {
                           if (shared.observer)
                               shared.observer->on_level(l.value);
                       },
                       [&](const event::Pause& p) {
                           if (shared.observer)
                               shared.observer->on_pause(p.started);
                       },
                       [&](const event::Chunk& c) { to_sink(c.bytes); },
                       [&](const event::KeepAlive&) { to_sink(std::nullopt); },
                   },
                   e);
}

} // namespace

std::optional<CapturedAudio> drain_pipeline(CaptureShared& shared)
{
    static const auto pipeline_log = ov::log::get("ov_core::audio::pipeline");
    std::vector<PipelineEvent> events;
    std::optional<CapturedAudio> result;
    {
        std::lock_guard lock(shared.pipeline_mutex);
        auto& pipeline = shared.pipeline;
        // A second drain of the same take ends here, before any event or level goes out.
        if (!pipeline.active())
            return std::nullopt;
        pipeline.set_active(false);
        // A take stopped during a pause has that pause marked as ended in its last outcome.
        const bool paused = pipeline.paused();
        auto outcome = pipeline.release_queue();
        outcome.change = paused ? ov::core::audio::PauseChange::Ended : ov::core::audio::PauseChange::None;
        pipeline.push_chunk(std::move(outcome), events);
        // Levels and audio are taken after the last push and before the reset, which would empty
        // them.
        const auto levels = pipeline.levels();
        CapturedAudio audio{
            .pcm = pipeline.release_take_buffer(), .sent = pipeline.release_sent_audio(), .silent = false};
        // Empties the buffers and the gate, and leaves gain and peak hold at rest.
        pipeline.reset();
        pipeline.last_take_levels = levels;
        // A peak of 0.0005 counts as silent, exactly 0.001 does not.
        audio.silent = level_stats(levels).peak < kSilentPeak;
        if (audio.pcm.empty())
            pipeline_log->warn("Recording stopped with no audio captured [{}]", ov::Code::Aud13);
        else
            result = std::move(audio);
    }
    // Runs without the pipeline's lock, so a slow sink or observer does not hold it, and one that
    // asks for the level statistics does not block on it.
    deliver(shared, events);
    ++shared.generation;
    if (shared.observer)
        shared.observer->on_level(0.0);
    return result;
}

std::optional<LevelStats> capture_level_stats(CaptureShared& shared)
{
    std::lock_guard lock(shared.pipeline_mutex);
    if (!shared.pipeline.last_take_levels)
        return std::nullopt;
    return level_stats(*shared.pipeline.last_take_levels);
}

void stop_capture_stream(CaptureShared& shared, ov::core::audio::LiveSink sink)
{
    // Declared outside the locked block so that the old sink is destroyed after the unlock;
    // whatever its destructor does cannot hold up or re-enter the lock.
    ov::core::audio::LiveSink previous;
    {
        std::lock_guard lock(shared.live_sink_mutex);
        previous = std::exchange(shared.live_sink, std::move(sink));
    }
}

} // namespace ov::core::recording
