/*
 * Carries frames and the stop report from a capture worker to the observer and the live sink. Both
 * entry points hold a strong handle for the length of the call and drop out when the record is
 * gone or its generation has moved on. Events are gathered under pipeline_mutex and delivered once
 * it is released, in the order the pipeline produced them.
 */
#include "core/audio/capture_shared.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

namespace ov::core::audio {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

void pipeline_step(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation,
                   const ov::core::audio::PcmFrame& frame)
{
    auto shared = weak.lock();
    if (!shared || generation != shared->generation.load())
        return;
    std::vector<PipelineEvent> events;
    {
        std::lock_guard lock(shared->pipeline_mutex);
        events = shared->pipeline.step(frame, shared->pause_sensitivity());
    }
    // Runs the sink with live_sink_mutex held, so code that swaps live_sink under that mutex waits
    // for a call in progress; a sink that locked it again would deadlock.
    auto to_sink = [&](const std::optional<Bytes>& chunk) {
        std::lock_guard lock(shared->live_sink_mutex);
        if (shared->live_sink)
            shared->live_sink(chunk);
    };
    for (auto& e : events)
        std::visit(Overloaded{
                       [&](const event::Level& l) {
                           if (shared->observer)
                               shared->observer->on_level(l.value);
                       },
                       [&](const event::Pause& p) {
                           if (shared->observer)
                               shared->observer->on_pause(p.started);
                       },
                       [&](const event::Chunk& c) { to_sink(c.bytes); },
                       [&](const event::KeepAlive&) { to_sink(std::nullopt); },
                   },
                   e);
}

void report_microphone_stopped(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation)
{
    static const auto log = ov::log::get("orvane_lib::recording::capture");
    auto shared = weak.lock();
    // The exchange comes last so that a report from an older generation does not use up the flag
    // of the current one.
    if (!shared || generation != shared->generation.load() || shared->stopped_reported.exchange(true))
        return;
    log->warn("Mic stopped delivering audio mid-recording [{}]", ov::Code::Aud01);
    if (shared->observer)
        shared->observer->on_microphone_stopped();
}

} // namespace ov::core::audio
