#include "platform/system/audio_mute.hpp"
#include "core/base/error.hpp"

#include "audio/pulse_client.hpp"
#include "audio/pulse_socket.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace ov::platform::system {

namespace {

using ov::audio::pulse_connect;
using ov::audio::PulseClient;
using ov::audio::PulseSinkInput;

constexpr const char* kRestoreIdKey = "module-stream-restore.id";
constexpr const char* kKeptProperties[] = {"media.role", "application.id", "application.name", "media.name"};
constexpr const char* kDefaultSink = "@DEFAULT_SINK@";
// With the 100 ms poll this allows about one second of waiting for each ended stream, besides the
// time of the requests.
constexpr int kRepairAttempts = 10;
constexpr auto kRepairPoll = std::chrono::milliseconds(100);
constexpr auto kRepairLinger = std::chrono::milliseconds(500); // lets the server store the unmuted state

std::string pulse_text(const ov::audio::PulseError& error)
{
    return "PulseAudio: " + error.cause;
}

// The library returns a pointer into the list's own memory, so the bytes are copied and stay valid
// after the list is freed.
std::optional<PropertyValue> property(const pa_proplist* list, const char* key)
{
    const void* data = nullptr;
    std::size_t size = 0;
    if (!list || pa_proplist_get(list, key, &data, &size) < 0)
        return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return PropertyValue(bytes, bytes + size);
}

// Without a restore id there is nothing to recognise the stream by later, so it is left out of the
// repair; it is still muted and unmuted by index.
std::optional<MutedStream> remembered(const PulseSinkInput& input)
{
    auto id = property(input.properties.get(), kRestoreIdKey);
    if (!id)
        return std::nullopt;
    MutedStream stream{std::move(*id), {}, input.sample_spec, input.channel_map};
    for (const char* key : kKeptProperties)
        if (auto value = property(input.properties.get(), key))
            stream.properties.emplace_back(key, std::move(*value));
    return stream;
}

// A temporary stream with the same identity makes the server's stream restore
// apply the mute it stored when the real stream ended; unmuting it then fixes
// the stored state.
std::expected<void, std::string> repair_ended_stream(PulseClient& main, const MutedStream& ended,
                                                     std::chrono::milliseconds timeout)
{
    auto second = pulse_connect(timeout);
    if (!second)
        return std::unexpected(second.error());
    ov::audio::PulseProplist props(pa_proplist_new());
    for (const auto& [key, value] : ended.properties)
        pa_proplist_set(props.get(), key.c_str(), value.data(), value.size());
    auto stream = (*second)->create_playback_stream(ended.sample_spec, ended.channel_map, props.get(), kDefaultSink);
    if (!stream)
        return std::unexpected(pulse_text(stream.error()));
    // The new stream may not be listed, or not yet be muted, on the first look, hence the polling.
    for (int attempt = 0; attempt < kRepairAttempts; ++attempt) {
        auto inputs = main.sink_inputs();
        if (!inputs)
            return std::unexpected(pulse_text(inputs.error()));
        auto it = std::ranges::find(*inputs, stream->sink_input(), &PulseSinkInput::index);
        if (it != inputs->end() && it->muted) {
            if (auto unmuted = main.set_sink_input_mute(it->index, false); !unmuted)
                return std::unexpected(pulse_text(unmuted.error()));
            std::this_thread::sleep_for(kRepairLinger);
            return {};
        }
        std::this_thread::sleep_for(kRepairPoll);
    }
    // The stream was never seen muted, so there was no stored mute to undo and this counts as
    // success.
    return {};
}

} // namespace

std::expected<void, std::string> set_streams_muted(PulseClient& connection, const std::vector<std::uint32_t>& indexes,
                                                   bool mute)
{
    // An empty list has to leave early: zero acknowledgements would otherwise be reported as a
    // failure.
    if (indexes.empty())
        return {};
    // count_if visits every index, so one refused request does not stop the rest. Two acknowledged
    // out of three is a success, none out of three an error.
    const auto acknowledged = std::ranges::count_if(
        indexes, [&](std::uint32_t index) { return connection.set_sink_input_mute(index, mute).has_value(); });
    if (acknowledged == 0)
        return std::unexpected(
            fmt::format("PulseAudio: failed to {} any of {} streams", mute ? "mute" : "unmute", indexes.size()));
    return {};
}

std::expected<MuteSnapshot, std::string> mute_other_apps()
{
    return mute_other_apps_within(ov::audio::kPulseRequestTimeout);
}

std::expected<MuteSnapshot, std::string> mute_other_apps_within(std::chrono::milliseconds timeout)
{
    auto connection = pulse_connect(timeout);
    if (!connection)
        return std::unexpected(connection.error());
    auto& client = **connection;
    auto info = client.server_info();
    if (!info)
        return std::unexpected(pulse_text(info.error()));
    if (!info->default_sink || info->default_sink->empty())
        return std::unexpected("PulseAudio has no default sink");
    auto inputs = client.sink_inputs();
    if (!inputs)
        return std::unexpected(pulse_text(inputs.error()));

    MuteSnapshot snapshot;
    std::vector<std::uint32_t> to_mute;
    // If stream 4 is muted and stream 7 is not, `already_muted` becomes {4} and `to_mute` {7}.
    for (const auto& input : *inputs)
        (input.muted ? snapshot.already_muted : to_mute).push_back(input.index);
    if (auto muted = set_streams_muted(client, to_mute, true); !muted)
        return std::unexpected(muted.error());

    // `muted` is the value from before the request above, so false marks the streams this call set
    // out to silence.
    for (const auto& input : *inputs)
        if (!input.muted)
            if (auto stream = remembered(input))
                snapshot.streams.push_back(std::move(*stream));
    // unique drops only neighbouring duplicates, so equal ids must be sorted together first. The
    // stable sort keeps the stream the server listed first for each id.
    std::ranges::stable_sort(snapshot.streams, {}, &MutedStream::restore_id);
    auto [first, last] = std::ranges::unique(snapshot.streams, {}, &MutedStream::restore_id);
    snapshot.streams.erase(first, last);
    return snapshot;
}

std::expected<void, std::string> unmute_other_apps(const MuteSnapshot& snapshot)
{
    return unmute_other_apps_within(snapshot, ov::audio::kPulseRequestTimeout);
}

std::expected<void, std::string> unmute_other_apps_within(const MuteSnapshot& snapshot,
                                                          std::chrono::milliseconds timeout)
{
    static const auto log = ov::log::get("ov_platform::linux::audio");
    auto connection = pulse_connect(timeout);
    if (!connection)
        return std::unexpected(connection.error());
    auto& client = **connection;
    auto inputs = client.sink_inputs();
    if (!inputs)
        return std::unexpected(pulse_text(inputs.error()));

    // Streams that appeared muted after the snapshot are unmuted as well: with `already_muted` {4}
    // and streams 4, 7 and 9 muted now, both 7 and 9 are chosen.
    std::vector<std::uint32_t> to_unmute;
    for (const auto& input : *inputs)
        if (input.muted && std::ranges::find(snapshot.already_muted, input.index) == snapshot.already_muted.end())
            to_unmute.push_back(input.index);
    if (auto unmuted = set_streams_muted(client, to_unmute, false); !unmuted)
        return std::unexpected(unmuted.error());

    for (const auto& stream : snapshot.streams) {
        const bool still_there = std::ranges::any_of(*inputs, [&](const PulseSinkInput& input) {
            return property(input.properties.get(), kRestoreIdKey) == stream.restore_id;
        });
        if (still_there)
            continue;
        // A failed repair is only logged, so the remaining streams still get their turn and the
        // call succeeds.
        if (auto repaired = repair_ended_stream(client, stream, timeout); !repaired)
            log->warn("Couldn't unmute an app whose stream ended while recording: {} [{}]", repaired.error(),
                      ov::Code::Mut06);
    }
    return {};
}

} // namespace ov::platform::system
