#pragma once

// One open microphone: the input stream, its capture worker on the thread
// "ov-audio" and the peak meter.

#include "audio/capture_worker.hpp"
#include "audio/input_devices.hpp"
#include "core/async/named_thread.hpp"

#include <memory>
#include <optional>

namespace ov::audio {

struct CaptureSession {
    std::unique_ptr<InputStream> stream;   // destroying it stops the device
    CaptureChannel::Sender sender;
    std::string device_name;
    std::string description;   // "f32 via PulseAudio", "i16 as f32 via PulseAudio", "i16 via ALSA"
    ov::core::async::NamedThread worker;
    std::shared_ptr<PeakMeter> peak_level;
    std::uint32_t sample_rate = 0;

    CaptureSession() = default;
    CaptureSession(CaptureSession&&) noexcept = default;
    CaptureSession& operator=(CaptureSession&&) noexcept;
    // A session dropped without `close_capture_session` stops its stream and
    // closes its channel; the worker flushes, ends and is joined.
    ~CaptureSession();

private:
    void release() noexcept;
};

// Opens `device` ("host:id") on `host`, or the host's default input without one.
std::expected<CaptureSession, CaptureError> start_capture(AudioHost& host, const std::optional<std::string>& device,
                                                          CaptureWorkerHooks hooks);

// Stops the stream, tells the worker to stop and waits for it to end.
void close_capture_session(CaptureSession session);

// How one device format becomes the stream's description.
std::string stream_description(HostKind host, std::string_view device_format);

} // namespace ov::audio
