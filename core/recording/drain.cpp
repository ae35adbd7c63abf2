#include "core/recording/drain.hpp"

#include "audio/audio_host.hpp"
#include "audio/pulse_client.hpp"
#include "core/log/log.hpp"
#include "platform/linux/audio_mute.hpp"

#include <fmt/format.h>

#include <thread>

namespace ov::core::recording {

namespace {

using ov::core::audio::CaptureShared;
using ov::core::audio::CaptureState;
using ov::core::audio::PipelineEvent;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// As during capture: levels and pauses to the observer, chunks to the live sink.
void deliver(CaptureShared& shared, std::vector<PipelineEvent>& events)
{
    namespace event = ov::core::audio::event;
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

std::string server_part()
{
    auto client = ov::platform::pulse_connect();
    if (!client)
        return fmt::format("; server report failed: {}", client.error());
    auto info = (*client)->server_info();
    if (!info)
        return fmt::format("; server report failed: {}", info.error().cause);
    return fmt::format("; default source {}", info->default_source.value_or("none"));
}

std::string alsa_part()
{
    auto host = ov::audio::make_alsa_host();
    auto device = host->default_input_device();
    if (!device || !*device)
        return fmt::format("; ALSA probe failed: {}", device ? "no default input device" : device.error().text());
    auto config = host->default_input_config(**device);
    if (!config || !config->format)
        return fmt::format("; ALSA probe failed: {}", config ? "unsupported sample format" : config.error().text());
    auto peak = std::make_shared<ov::audio::PeakMeter>();
    const auto format = *config->format;
    const auto width = ov::audio::bytes_per_sample(format);
    auto stream = host->open_input(
        **device, {.sample_rate = config->sample_rate, .channels = config->channels, .format = format, .buffer_frames = {}},
        [peak, format, width](std::span<const std::byte> block) {
            for (std::size_t i = 0; i + width <= block.size(); i += width)
                peak->raise(std::abs(ov::audio::sample_to_f32(format, block.data() + i)));
        },
        [](const ov::audio::HostError&) {});
    if (!stream)
        return fmt::format("; ALSA probe failed: {}", stream.error().text());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stream->reset();
    return fmt::format("; ALSA \"{}\" peak {:.6f}", **device, peak->value());
}

} // namespace

std::string system_silent_report()
{
    return server_part() + alsa_part();
}

std::optional<CapturedAudio> finish_capture(CaptureState& state, const SilentReport& report)
{
    static const auto log = ov::log::get("orvane_lib::recording::capture");
    static const auto pipeline_log = ov::log::get("ov_core::audio::pipeline");
    auto session = ov::core::audio::take_capture_session(state);
    if (!session)
        return std::nullopt;
    const float raw_peak = session->peak_level ? session->peak_level->value() : 0.0f;
    if (raw_peak < kSilentPeak)
        log->warn("Take was silent (raw peak {:.6f}, {}{}) [E-AUD-14]", raw_peak, session->description,
                  report ? report() : std::string());
    ov::audio::close_capture_session(std::move(*session));

    auto& shared = *state.shared;
    std::vector<PipelineEvent> events;
    std::optional<CapturedAudio> result;
    {
        std::lock_guard lock(shared.pipeline_mutex);
        auto& pipeline = shared.pipeline;
        if (!pipeline.active())
            return std::nullopt;
        pipeline.set_active(false);
        const bool paused = pipeline.paused();
        auto outcome = pipeline.release_queue();
        outcome.change = paused ? ov::core::audio::PauseChange::Ended : ov::core::audio::PauseChange::None;
        pipeline.push_chunk(std::move(outcome), events);
        const auto levels = pipeline.levels();
        CapturedAudio audio{.pcm = pipeline.take_buffer(), .sent = pipeline.sent_audio(), .silent = false};
        // Empties the buffers and the gate, and leaves gain and peak hold at rest.
        pipeline.reset();
        pipeline.last_take_levels = levels;
        audio.silent = level_stats(levels).peak < kSilentPeak;
        if (audio.pcm.empty())
            pipeline_log->warn("Recording stopped with no audio captured [E-AUD-13]");
        else
            result = std::move(audio);
    }
    deliver(shared, events);
    ++shared.generation;
    if (shared.observer)
        shared.observer->on_level(0.0);
    return result;
}

bool capture_stream_present(CaptureState& state)
{
    std::lock_guard lock(state.session_mutex);
    return state.session.has_value();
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
    ov::core::audio::LiveSink previous;
    {
        std::lock_guard lock(shared.live_sink_mutex);
        previous = std::exchange(shared.live_sink, std::move(sink));
    }
}

void reset_capture(CaptureState& state)
{
    ++state.shared->generation;
    {
        std::lock_guard lock(state.shared->pipeline_mutex);
        state.shared->pipeline.reset();
    }
    if (auto session = ov::core::audio::take_capture_session(state))
        std::thread([s = std::make_shared<ov::audio::CaptureSession>(std::move(*session))]() mutable {
            ov::audio::close_capture_session(std::move(*s));
        }).detach();
}

} // namespace ov::core::recording
