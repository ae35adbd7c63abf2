// The PulseAudio host: sources of the user's sound server, recorded as f32 in
// 10 ms fragments on the connection's own loop thread.

#include "audio/audio_host.hpp"
#include "audio/input_changes.hpp"
#include "audio/pulse_client.hpp"

#include <algorithm>
#include <mutex>

namespace ov::audio {

// A lost connection is tested first and gets the kind on which `list_input_devices` drops the host
// and tries again. Other failures keep their text: a time-out, with code 0, becomes Backend with
// "PulseAudio: Timeout".
HostError pulse_host_error(const PulseError& error)
{
    if (error.disconnected)
        return {HostErrorKind::StreamInvalidated, "PulseAudio disconnected"};
    const auto kind = error.code == PA_ERR_BUSY ? HostErrorKind::Busy : HostErrorKind::Backend;
    return {kind, "PulseAudio: " + error.cause};
}

namespace {

struct FormatName {
    pa_sample_format_t pulse;
    std::optional<SampleFormat> format;
    const char* name;
};

// PulseAudio's formats as our own; the ones we cannot convert keep a name only.
constexpr FormatName kPulseFormats[] = {
    {PA_SAMPLE_U8, SampleFormat::U8, "u8"},         {PA_SAMPLE_S16LE, SampleFormat::I16, "i16"},
    {PA_SAMPLE_S32LE, SampleFormat::I32, "i32"},    {PA_SAMPLE_FLOAT32LE, SampleFormat::F32, "f32"},
    {PA_SAMPLE_S24_32LE, SampleFormat::I24, "i24"}, {PA_SAMPLE_S24LE, std::nullopt, "i24 packed"},
    {PA_SAMPLE_ALAW, std::nullopt, "a-law"},        {PA_SAMPLE_ULAW, std::nullopt, "mu-law"},
};

// A format in the table gets our name, and our format where we have one: packed 24-bit gives no
// format and "i24 packed". One that is not in the table, such as big-endian 16-bit, keeps
// libpulse's own name and no format.
InputConfig config_of(const pa_sample_spec& spec)
{
    InputConfig config{spec.rate, spec.channels, std::nullopt, pa_sample_format_to_string(spec.format)};
    for (const auto& f : kPulseFormats)
        if (f.pulse == spec.format) {
            config.format = f.format;
            config.format_name = f.name;
        }
    return config;
}

// One recording on a shared connection. `read` and `state_changed` run on the loop thread with the
// loop lock held, and `start` and the destructor take that lock, so the members need no mutex of
// their own. The data and error callbacks therefore run on the loop thread too and hold up the
// whole connection while they work.
class PulseInputStream final : public InputStream {
public:
    PulseInputStream(std::shared_ptr<PulseClient> client, DataCallback on_data, ErrorCallback on_error)
        : client_(std::move(client)), on_data_(std::move(on_data)), on_error_(std::move(on_error))
    {
    }

    ~PulseInputStream() override
    {
        // Once the callbacks are cleared under the lock, no data or error reaches the owner.
        // libpulse forbids taking this lock on the loop thread, so a stream must not be destroyed
        // from its own callbacks. The lock is released before the members go, which matters when
        // `client_` is the last reference and its destructor joins the loop thread.
        PulseClient::Lock lock(*client_);
        if (stream_) {
            pa_stream_set_read_callback(stream_.get(), nullptr, nullptr);
            pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
            pa_stream_disconnect(stream_.get());
            stream_.reset();
        }
    }

    std::expected<void, HostError> start(const std::string& device, const StreamConfig& config)
    {
        PulseClient::Lock lock(*client_);
        // Always asks for f32, whatever the source delivers; the server converts.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
        stream_.reset(pa_stream_new(client_->context(), "Orvane microphone", &spec, nullptr));
        if (!stream_)
            return std::unexpected(pulse_host_error(client_->last_error()));
        pa_stream_set_read_callback(
            stream_.get(), [](pa_stream*, std::size_t, void* self) { static_cast<PulseInputStream*>(self)->read(); },
            this);
        pa_stream_set_state_callback(
            stream_.get(), [](pa_stream*, void* self) { static_cast<PulseInputStream*>(self)->state_changed(); },
            this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // Without a requested size a fragment is 10 ms: at 48000 Hz and two channels that is 480
        // frames, and 480 * 2 * 4 = 3840 bytes.
        const std::uint32_t frames = config.buffer_frames.value_or(config.sample_rate / 100);
        attr.fragsize = frames * config.channels * static_cast<std::uint32_t>(sizeof(float));
        if (pa_stream_connect_record(stream_.get(), device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return std::unexpected(pulse_host_error(client_->last_error()));
        // Failed and terminated also end the wait, so a refused device is reported at once; the
        // check below then tells them from ready.
        auto ready = client_->wait_for([&] {
            const auto state = pa_stream_get_state(stream_.get());
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
        });
        if (!ready)
            return std::unexpected(pulse_host_error(ready.error()));
        if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
            return std::unexpected(pulse_host_error(client_->last_error()));
        // From here on a failure goes to the error callback. Before this point `start` returns it,
        // and the owner is not told twice.
        ready_ = true;
        return {};
    }

private:
    void read()
    {
        const void* data = nullptr;
        std::size_t size = 0;
        // One callback may stand for several fragments, so it reads until nothing is left.
        while (pa_stream_readable_size(stream_.get()) > 0) {
            // Size zero means an empty buffer, for which there is nothing to drop. A hole has no
            // data but a size above zero, and it does have to be dropped.
            if (pa_stream_peek(stream_.get(), &data, &size) < 0 || size == 0)
                return;
            if (data)   // a hole in the stream carries no samples
                on_data_(std::span(static_cast<const std::byte*>(data), size));
            // Without the drop the next peek would return the same fragment. The span given to the
            // callback is invalid from here on.
            pa_stream_drop(stream_.get());
        }
    }

    void state_changed()
    {
        // Wakes `start`, which sleeps in `wait_for` until the state settles.
        client_->signal();
        const auto state = pa_stream_get_state(stream_.get());
        if (ready_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            // Cleared before the callback, so a stream reports at most one error.
            ready_ = false;
            on_error_(pulse_host_error(client_->last_error()));
        }
    }

    // Keeps the connection alive while a recording runs, even if the host has been dropped.
    // Declared first, so it is destroyed after the stream.
    std::shared_ptr<PulseClient> client_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    Owned<pa_stream, pa_stream_unref> stream_;
    bool ready_ = false;
};

// A listing that stays right while the server tells of no change to its
// sources or defaults, so that a caller that asks every few seconds (the
// microphone watcher) costs the server, our loop thread and itself nothing
// while nothing happens. Without the server's change reports every question
// goes to the server.
template <class T>
class UnchangedSince {
public:
    template <class Ask>
    std::expected<T, HostError> get(PulseClient& client, bool watched, Ask ask)
    {
        // Held while asking too, so that callers arriving together wait for one answer and then
        // share it.
        std::lock_guard lock(mutex_);
        // A change reported while asking makes the next question ask again.
        const std::uint64_t changes = client.source_changes();
        // The connection has to be checked separately: losing it does not raise the change count,
        // so an old listing would still look current.
        if (watched && kept_ && changes == kept_changes_ && client.connected())
            return *kept_;
        auto answer = ask();
        if (answer && watched) {
            kept_ = *answer;
            // Stores the count read before asking. If it was 4 and a change makes it 5 meanwhile,
            // the listing is kept as of 4 and the next call asks again.
            kept_changes_ = changes;
        }
        return answer;
    }

    // The change count the kept listing was taken at; none when nothing is kept.
    std::optional<std::uint64_t> kept_at()
    {
        std::lock_guard lock(mutex_);
        return kept_ ? std::optional(kept_changes_) : std::nullopt;
    }

private:
    std::mutex mutex_;
    // Empty means that nothing is kept. For the default source T is itself optional, so a kept
    // value that is empty inside means the server named no default.
    std::optional<T> kept_;
    std::uint64_t kept_changes_ = 0;
};

class PulseHost final : public AudioHost {
public:
    PulseHost(std::shared_ptr<PulseClient> client, bool watched) : client_(std::move(client)), watched_(watched) {}

    HostKind kind() const override { return HostKind::PulseAudio; }

    std::expected<std::optional<std::string>, HostError> default_input_device() override
    {
        return default_source_.get(*client_, watched_, [&]() -> std::expected<std::optional<std::string>, HostError> {
            auto info = client_->server_info();
            if (!info)
                return std::unexpected(pulse_host_error(info.error()));
            return info->default_source;
        });
    }

    std::expected<std::vector<HostDevice>, HostError> input_devices() override
    {
        return devices_.get(*client_, watched_, [&]() -> std::expected<std::vector<HostDevice>, HostError> {
            auto sources = client_->sources();
            if (!sources)
                return std::unexpected(pulse_host_error(sources.error()));
            std::vector<HostDevice> devices;
            // A source without a description gets no name, and the listing then shows its id
            // instead.
            for (auto& s : *sources)
                devices.push_back({s.name, s.description.empty() ? std::nullopt : std::optional(s.description)});
            return devices;
        });
    }

    // Until the server reports a change after the older of the two kept listings.
    bool wait_for_input_change(std::stop_token stop)
    {
        const auto devices = devices_.kept_at();
        const auto default_source = default_source_.kept_at();
        // Both listings must have been taken once, or there is no count to wait from.
        if (!watched_ || !devices || !default_source)
            return false;
        // With devices kept at 7 and the default at 5, it waits from 5 and so returns at once,
        // because the default's listing is already out of date. A stop or a lost connection ends
        // the wait as well, so true does not prove a change.
        client_->wait_for_source_change(std::min(*devices, *default_source), stop);
        return true;
    }

    std::expected<InputConfig, HostError> default_input_config(const std::string& device) override
    {
        // Asks the server each time, since the kept device list holds names and descriptions but
        // no sample format.
        auto sources = client_->sources();
        if (!sources)
            return std::unexpected(pulse_host_error(sources.error()));
        for (auto& s : *sources)
            if (s.name == device)
                return config_of(s.sample_spec);
        return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, {}});
    }

    std::expected<std::unique_ptr<InputStream>, HostError> open_input(const std::string& device,
                                                                      const StreamConfig& config,
                                                                      DataCallback on_data,
                                                                      ErrorCallback on_error) override
    {
        // Created on the heap before it starts, because libpulse's callbacks hold its address. If
        // the start fails, the destructor disconnects whatever was opened.
        auto stream = std::make_unique<PulseInputStream>(client_, std::move(on_data), std::move(on_error));
        if (auto started = stream->start(device, config); !started)
            return std::unexpected(started.error());
        return stream;
    }

private:
    std::shared_ptr<PulseClient> client_;
    bool watched_;
    UnchangedSince<std::optional<std::string>> default_source_;
    UnchangedSince<std::vector<HostDevice>> devices_;
};

} // namespace

bool wait_for_input_change(AudioHost& host, std::stop_token stop)
{
    auto* pulse = dynamic_cast<PulseHost*>(&host);
    return pulse && pulse->wait_for_input_change(std::move(stop));
}

std::expected<std::shared_ptr<AudioHost>, HostError> make_pulse_host(const std::string& socket_path)
{
    auto client = PulseClient::connect(socket_path);
    if (!client)
        return std::unexpected(pulse_host_error(client.error()));
    // A server that will not report its changes is asked every time instead.
    const bool watched = (*client)->watch_source_changes().has_value();
    // Ownership becomes shared here because each open stream holds the client as well as the host.
    return std::make_shared<PulseHost>(std::shared_ptr<PulseClient>(std::move(*client)), watched);
}

} // namespace ov::audio
