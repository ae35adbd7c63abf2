/*
 * Builds one line of diagnostics from two independent probes: questions to the PulseAudio server
 * over a connection of its own, and a one-second recording from the default ALSA device. Each
 * server question goes through one helper that sends it, blocks until the callback reports
 * completion and passes the records to a lambda that formats them. A failure in either probe
 * becomes part of the text, so the other one is still reported.
 */
#include "audio/silent_report.hpp"

#include "audio/audio_host.hpp"
#include "audio/pulse_client.hpp"
#include "audio/pulse_socket.hpp"
#include "audio/pulse_text.hpp"
#include "audio/sample_format.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <pulse/introspect.h>

#include <thread>

namespace ov::audio {

namespace {

// The name our PulseAudio connections register as the application's.
constexpr const char* kPulseClientName = "Orvane";

// One introspection request: the items it answers go to `on_item`, and the
// request is done at the end of its list (or after its one answer).
template <class Info, class OnItem>
struct Query {
    PulseClient* client;
    // Points at a parameter of the waiting function, so a query must not be used after that call
    // returns.
    OnItem* on_item;
    bool done = false;

    // libpulse calls this once per record with `eol` zero, then once more with it non-zero and no
    // record. That last call, whether it marks the end or an error, finishes the query.
    static void list(pa_context*, const Info* info, int eol, void* data)
    {
        auto* query = static_cast<Query*>(data);
        if (!eol && info) {
            (*query->on_item)(*info);
            return;
        }
        query->finish();
    }
    // A null record means the request failed; finishing anyway spares the waiter its full
    // time-out.
    static void single(pa_context*, const Info* info, void* data)
    {
        auto* query = static_cast<Query*>(data);
        if (info)
            (*query->on_item)(*info);
        query->finish();
    }
    void finish()
    {
        // Set before the signal, so the woken waiter finds its condition true.
        done = true;
        client->signal();
    }
};

// Runs `request` under the loop lock and waits for it; a request that does
// not finish in time is cancelled, so its callback never runs after we return.
template <class Info, class Request, class OnItem>
std::expected<void, std::string> introspect(PulseClient& client, Request request, OnItem on_item)
{
    // Held from before the request is sent, so its callback cannot slip in ahead of the wait.
    // Being declared before the query, it is also released after the query is gone.
    PulseClient::Lock lock(client);
    Query<Info, OnItem> query{&client, &on_item};
    pa_operation* op = request(client.context(), query);
    if (!op)
        return std::unexpected(client.last_error().cause);
    auto waited = client.wait_for([&] { return query.done; });
    // Dropping the reference alone would not stop the callback, which holds a pointer to the query
    // in this stack frame.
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

// Any state other than running or idle reads as "Suspended", including an invalid one.
std::string_view source_state_text(pa_source_state_t state)
{
    switch (state) {
    case PA_SOURCE_RUNNING: return "Running";
    case PA_SOURCE_IDLE: return "Idle";
    default: return "Suspended";
    }
}

std::expected<std::string, std::string> server_report(PulseClient& client)
{
    std::vector<std::string> parts;
    auto server = introspect<pa_server_info>(
        client, [](pa_context* c, auto& query) { return pa_context_get_server_info(c, query.single, &query); },
        [&](const pa_server_info& info) {
            parts.push_back(fmt::format("server {}, default source {}", pulse_name_or_none(info.server_name),
                                        pulse_name_or_none(info.default_source_name)));
        });
    if (!server)
        return std::unexpected(server.error());

    // Copies what is needed from each record, because libpulse's own data lasts only for the
    // callback. The sources are looked up after the listing ends, since a request made inside the
    // callback would wait on the loop that is running it.
    struct Stream {
        std::uint32_t index, source;
        std::string text;
    };
    std::vector<Stream> streams;
    auto listed = introspect<pa_source_output_info>(
        client,
        [](pa_context* c, auto& query) { return pa_context_get_source_output_info_list(c, query.list, &query); },
        [&](const pa_source_output_info& info) {
            // Keeps only streams whose application name matches ours; other programs' recordings
            // are left out.
            if (pulse_property_text(info.proplist, PA_PROP_APPLICATION_NAME) != kPulseClientName)
                return;
            streams.push_back({info.index, info.source,
                               fmt::format("stream #{} (target {}, {}, vol {}, muted {}, corked {}) on source #{}",
                                           info.index, pulse_property_text(info.proplist, "target.object"),
                                           spec_text(info.sample_spec), pulse_volume_text(info.volume),
                                           static_cast<bool>(info.mute), static_cast<bool>(info.corked), info.source)});
        });
    if (!listed)
        return std::unexpected(listed.error());
    for (const auto& stream : streams) {
        std::string description;
        // A failed lookup does not end the report: this stream gets "unknown" with the cause, and
        // the next one is still queried.
        auto source = introspect<pa_source_info>(
            client,
            [index = stream.source](pa_context* c, auto& query) {
                return pa_context_get_source_info_by_index(c, index, query.list, &query);
            },
            [&](const pa_source_info& info) {
                description = fmt::format("{} ({}, {}, vol {}, muted {})", pulse_name_or_none(info.name),
                                          source_state_text(info.state), spec_text(info.sample_spec),
                                          pulse_volume_text(info.volume), static_cast<bool>(info.mute));
            });
        parts.push_back(stream.text + " " + (source ? description : fmt::format("unknown ({})", source.error())));
    }
    if (streams.empty())
        parts.push_back(fmt::format("no recording stream from {}", kPulseClientName));
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::string server_part()
{
    auto client = pulse_connect();
    if (!client)
        return fmt::format("; server report failed: {}", client.error());
    auto report = server_report(**client);
    if (!report)
        return fmt::format("; server report failed: {}", report.error());
    return "; " + *report;
}

std::string alsa_part()
{
    auto host = make_alsa_host();
    auto device = host->default_input_device();
    // Covers two outcomes: the query failed, or it succeeded and there is no default device.
    if (!device || !*device)
        return fmt::format("; ALSA probe failed: {}", device ? "no default input device" : device.error().text());
    auto config = host->default_input_config(**device);
    if (!config || !config->format)
        return fmt::format("; ALSA probe failed: {}", config ? "unsupported sample format" : config.error().text());
    // Shared with the stream's callback, which keeps its own reference, so the meter lives as long
    // as either of them needs it.
    auto peak = std::make_shared<PeakMeter>();
    const auto format = *config->format;
    const auto width = bytes_per_sample(format);
    auto stream = host->open_input(
        **device,
        {.sample_rate = config->sample_rate, .channels = config->channels, .format = format, .buffer_frames = {}},
        [peak, format, width](std::span<const std::byte> block) {
            // Every channel's samples raise the peak directly, without mixing, so opposite
            // channels cannot cancel out. An incomplete sample at the end is skipped.
            for (std::size_t i = 0; i + width <= block.size(); i += width)
                peak->raise(std::abs(sample_to_f32(format, block.data() + i)));
        },
        [](const HostError&) {});
    if (!stream)
        return fmt::format("; ALSA probe failed: {}", stream.error().text());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Releases the stream before the peak is read for the text.
    stream->reset();
    return fmt::format("; ALSA \"{}\" peak {:.6f}", **device, peak->value());
}

} // namespace

std::string system_silent_report()
{
    // The server's text comes first, but C++ does not fix which call runs first, so neither part
    // may depend on the other. Both start with "; ", so the result can follow a message directly.
    return server_part() + alsa_part();
}

} // namespace ov::audio
