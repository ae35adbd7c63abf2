#include "core/recording/drain.hpp"

#include "audio/audio_host.hpp"
#include "audio/pulse_client.hpp"
#include "audio/pulse_text.hpp"
#include "core/log/log.hpp"
#include "platform/linux/audio_mute.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pulse/introspect.h>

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

// The name our PulseAudio connections register as the application's.
constexpr const char* kPulseClientName = "Orvane";

// One introspection request: the items it answers go to `on_item`, and the
// request is done at the end of its list (or after its one answer).
template <class Info, class OnItem>
struct Query {
    ov::audio::PulseClient* client;
    OnItem* on_item;
    bool done = false;

    static void list(pa_context*, const Info* info, int eol, void* data)
    {
        auto* query = static_cast<Query*>(data);
        if (!eol && info) {
            (*query->on_item)(*info);
            return;
        }
        query->finish();
    }
    static void single(pa_context*, const Info* info, void* data)
    {
        auto* query = static_cast<Query*>(data);
        if (info)
            (*query->on_item)(*info);
        query->finish();
    }
    void finish()
    {
        done = true;
        client->signal();
    }
};

// Runs `request` under the loop lock and waits for it; a request that does
// not finish in time is cancelled, so its callback never runs after we return.
template <class Info, class Request, class OnItem>
std::expected<void, std::string> introspect(ov::audio::PulseClient& client, Request request, OnItem on_item)
{
    ov::audio::PulseClient::Lock lock(client);
    Query<Info, OnItem> query{&client, &on_item};
    pa_operation* op = request(client.context(), query);
    if (!op)
        return std::unexpected(client.last_error().cause);
    auto waited = client.wait_for([&] { return query.done; });
    if (!query.done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!waited)
        return std::unexpected(waited.error().cause);
    return {};
}

std::string spec_text(const pa_sample_spec& spec)
{
    return fmt::format("{} {}ch {}Hz", pa_sample_format_to_string(spec.format), spec.channels, spec.rate);
}

std::string_view source_state_text(pa_source_state_t state)
{
    switch (state) {
    case PA_SOURCE_RUNNING: return "Running";
    case PA_SOURCE_IDLE: return "Idle";
    default: return "Suspended";
    }
}

std::expected<std::string, std::string> server_report(ov::audio::PulseClient& client)
{
    std::vector<std::string> parts;
    auto server = introspect<pa_server_info>(
        client, [](pa_context* c, auto& query) { return pa_context_get_server_info(c, query.single, &query); },
        [&](const pa_server_info& info) {
            parts.push_back(fmt::format("server {}, default source {}", ov::audio::pulse_name_or_none(info.server_name),
                                        ov::audio::pulse_name_or_none(info.default_source_name)));
        });
    if (!server)
        return std::unexpected(server.error());

    struct Stream {
        std::uint32_t index, source;
        std::string text;
    };
    std::vector<Stream> streams;
    auto listed = introspect<pa_source_output_info>(
        client,
        [](pa_context* c, auto& query) { return pa_context_get_source_output_info_list(c, query.list, &query); },
        [&](const pa_source_output_info& info) {
            if (ov::audio::pulse_property_text(info.proplist, PA_PROP_APPLICATION_NAME) != kPulseClientName)
                return;
            streams.push_back({info.index, info.source,
                               fmt::format("stream #{} (target {}, {}, vol {}, muted {}, corked {}) on source #{}",
                                           info.index, ov::audio::pulse_property_text(info.proplist, "target.object"),
                                           spec_text(info.sample_spec), ov::audio::pulse_volume_text(info.volume),
                                           static_cast<bool>(info.mute), static_cast<bool>(info.corked), info.source)});
        });
    if (!listed)
        return std::unexpected(listed.error());
    for (const auto& stream : streams) {
        std::string description;
        auto source = introspect<pa_source_info>(
            client,
            [index = stream.source](pa_context* c, auto& query) {
                return pa_context_get_source_info_by_index(c, index, query.list, &query);
            },
            [&](const pa_source_info& info) {
                description = fmt::format("{} ({}, {}, vol {}, muted {})", ov::audio::pulse_name_or_none(info.name),
                                          source_state_text(info.state), spec_text(info.sample_spec),
                                          ov::audio::pulse_volume_text(info.volume), static_cast<bool>(info.mute));
            });
        parts.push_back(stream.text + " " + (source ? description : fmt::format("unknown ({})", source.error())));
    }
    if (streams.empty())
        parts.push_back(fmt::format("no recording stream from {}", kPulseClientName));
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::string server_part()
{
    auto client = ov::platform::pulse_connect();
    if (!client)
        return fmt::format("; server report failed: {}", client.error());
    auto report = server_report(**client);
    if (!report)
        return fmt::format("; server report failed: {}", report.error());
    return "; " + *report;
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
        ov::core::async::process_workers().start(
            "ov-audio-close", [s = std::make_shared<ov::audio::CaptureSession>(std::move(*session))]() mutable {
                ov::audio::close_capture_session(std::move(*s));
            });
}

} // namespace ov::core::recording
