#pragma once

// Our audio host layer: the PulseAudio host (preferred) and the ALSA host
// (always there), each listing input devices and opening input streams.

#include "audio/sample_format.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::audio {

enum class HostKind { PulseAudio, Alsa };

std::string_view to_string(HostKind kind);   // "pulseaudio", "alsa"
std::optional<HostKind> parse_host_kind(std::string_view text);   // without regard to case

enum class HostErrorKind {
    DeviceNotAvailable,
    StreamInvalidated, // the connection to the sound server was lost
    BufferXrun,        // an underrun or overrun; capture goes on
    UnsupportedConfig,
    PermissionDenied, // the device may not be opened by this user
    Busy,             // another client holds the device
    Backend,
};

struct HostError {
    HostErrorKind kind = HostErrorKind::Backend;
    std::string message;

    // The message when there is one, else a description of the kind.
    std::string text() const;
};

struct HostDevice {
    std::string id;                    // the host's own identifier
    std::optional<std::string> name;   // what the host calls it, when it says
};

struct InputConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::optional<SampleFormat> format;   // empty for a format we cannot convert (DSD)
    std::string format_name;              // the device's format by name, also for one we cannot convert
};

struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    std::optional<std::uint32_t> buffer_frames;   // empty: the host's default
};

// An open input stream; it captures until it is destroyed.
class InputStream {
public:
    virtual ~InputStream() = default;
};

// Called on the host's stream thread with one interleaved block of samples in
// the stream's format; must not block.
using DataCallback = std::function<void(std::span<const std::byte> block)>;
using ErrorCallback = std::function<void(const HostError& error)>;

class AudioHost {
public:
    virtual ~AudioHost() = default;

    virtual HostKind kind() const = 0;
    virtual std::expected<std::optional<std::string>, HostError> default_input_device() = 0;
    virtual std::expected<std::vector<HostDevice>, HostError> input_devices() = 0;
    virtual std::expected<InputConfig, HostError> default_input_config(const std::string& device) = 0;
    virtual std::expected<std::unique_ptr<InputStream>, HostError>
    open_input(const std::string& device, const StreamConfig& config, DataCallback on_data,
               ErrorCallback on_error) = 0;
};

std::expected<std::shared_ptr<AudioHost>, HostError> make_pulse_host(const std::string& socket_path);
std::shared_ptr<AudioHost> make_alsa_host();

// An ALSA failure (a negative errno) with ALSA's own text; refused access and
// a busy device keep their kinds.
HostError alsa_error(int code);

struct PulseError;
// A PulseAudio failure: a lost connection, a busy device by the server's
// code, else the server's text.
HostError pulse_host_error(const PulseError& error);

} // namespace ov::audio
