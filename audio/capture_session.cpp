/*
 * Opens one microphone and ties together the host's stream, a queue and a worker thread. The
 * stream callbacks mix each block to mono, update the peak meter and queue the samples; the worker
 * takes them from the queue and feeds the hooks. The queue closes when its last sender is gone,
 * and both the session and the callbacks hold senders, so the stream and the session's sender must
 * go before the worker is joined.
 */
#include "audio/capture_session.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace ov::audio {

namespace {

constexpr const char* kWorkerThreadName = "ov-audio";

CaptureError other(std::string text)
{
    return {CaptureError::Kind::Other, std::move(text)};
}

} // namespace

void CaptureSession::release() noexcept
{
    // The stream goes first, and with it the callbacks' senders; dropping our own sender then
    // closes the channel, which lets the worker finish.
    stream.reset();
    sender = {};
    worker = {};
}

CaptureSession& CaptureSession::operator=(CaptureSession&& other) noexcept
{
    // Without this check a self-assignment would shut down the very session it is meant to keep.
    if (this != &other) {
        release();
        stream = std::move(other.stream);
        sender = std::move(other.sender);
        device_name = std::move(other.device_name);
        description = std::move(other.description);
        worker = std::move(other.worker);
        peak_level = std::move(other.peak_level);
        sample_rate = other.sample_rate;
    }
    return *this;
}

CaptureSession::~CaptureSession()
{
    // Members are destroyed in reverse order, worker before sender and stream, so without this
    // call the join would come while the channel still has senders.
    release();
}

std::string stream_description(HostKind host, std::string_view device_format)
{
    if (host == HostKind::Alsa)
        return fmt::format("{} via {}", device_format, "ALSA");
    if (device_format == "f32")
        return fmt::format("{} via {}", "f32", "PulseAudio");
    return fmt::format("{} as {} via {}", device_format, "f32", "PulseAudio");
}

std::expected<CaptureSession, CaptureError> start_capture(AudioHost& host, const std::optional<std::string>& device,
                                                          CaptureWorkerHooks hooks)
{
    std::string host_id;
    if (device) {
        // Only the first colon separates host and id: "alsa:hw:1,0" gives the kind "alsa" and the
        // id "hw:1,0".
        const auto colon = device->find(':');
        const auto kind = colon == std::string::npos ? std::nullopt : parse_host_kind(device->substr(0, colon));
        auto devices = host.input_devices();
        // A malformed id, another host's device and a failed listing all count as not connected,
        // which lets the caller fall back to the default.
        const bool present = kind && *kind == host.kind() && devices &&
                             std::ranges::any_of(*devices, [&](const HostDevice& d) {
                                 return d.id == std::string_view(*device).substr(colon + 1);
                             });
        if (!present)
            return std::unexpected(CaptureError{CaptureError::Kind::NotConnected, *device});
        host_id = device->substr(colon + 1);
    } else {
        auto fallback = host.default_input_device();
        if (!fallback || !*fallback)
            return std::unexpected(CaptureError{CaptureError::Kind::NoMicrophone, {}});
        host_id = **fallback;
    }

    CaptureSession session;
    auto devices = host.input_devices();
    // The id stands in for the name when the listing fails or gives no name; neither stops the
    // capture.
    session.device_name = host_id;
    if (devices)
        for (auto& d : *devices)
            if (d.id == host_id && d.name)
                session.device_name = *d.name;
    auto defaults = host.default_input_config(host_id);
    if (!defaults)
        return std::unexpected(capture_error(defaults.error()));

    // A reported channel count of 0 becomes 1.
    StreamConfig config{defaults->sample_rate, std::max<std::uint16_t>(defaults->channels, 1), SampleFormat::F32,
                        std::nullopt};
    if (host.kind() == HostKind::PulseAudio) {
        // A hundredth of a second per buffer: 480 frames at 48000 Hz, 441 at 44100 Hz. The format
        // stays F32 here, whatever the device uses.
        config.buffer_frames = defaults->sample_rate / 100;
    } else {
        if (!defaults->format)
            return std::unexpected(other(fmt::format("unsupported sample format {}", defaults->format_name)));
        config.format = *defaults->format;
    }
    session.description = stream_description(host.kind(), defaults->format_name);
    session.sample_rate = config.sample_rate;

    CaptureChannel channel;
    session.sender = channel.sender();
    try {
        // The worker starts before the stream is opened, so the first block already has a
        // receiver.
        session.worker =
            ov::core::async::NamedThread(kWorkerThreadName, [channel = std::move(channel), rate = config.sample_rate,
                                                             hooks = std::move(hooks)]() mutable {
                run_capture_worker(std::move(channel), rate, hooks);
            });
    } catch (const std::system_error& e) {
        return std::unexpected(other(e.what()));
    }

    session.peak_level = std::make_shared<PeakMeter>();
    // The callbacks hold their own sender and meter, not a reference to the session, because the
    // session is moved out to the caller while they still run.
    auto on_data = [sender = session.sender, peak = session.peak_level, format = config.format,
                    channels = config.channels](std::span<const std::byte> block) {
        sender.send(CaptureSamples{mix_to_mono(format, block, channels, *peak)});
    };
    auto on_error = [sender = session.sender](const HostError& error) {
        // Capture goes on after an xrun, so it must not reach the worker, which would report the
        // microphone as stopped.
        if (error.kind != HostErrorKind::BufferXrun)
            sender.send(CaptureStreamError{error.text()});
    };
    auto stream = host.open_input(host_id, config, std::move(on_data), std::move(on_error));
    if (!stream)
        return std::unexpected(capture_error(stream.error())); // the worker ends when the senders go
    session.stream = std::move(*stream);
    return session;
}

void close_capture_session(CaptureSession session)
{
    session.stream.reset();
    // With the stream gone, the stop message queues behind the last samples, so the worker handles
    // all of them before it ends.
    session.sender.send(CaptureStop{});
    session.sender = {};
    if (session.worker.joinable())
        session.worker.join();
}

} // namespace ov::audio
