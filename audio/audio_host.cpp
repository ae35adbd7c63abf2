/*
 * Turns host kinds into their text names and back, and gives a host error a sentence to show,
 * preferring the backend's own message.
 */
#include "audio/audio_host.hpp"

#include <algorithm>
#include <cctype>

namespace ov::audio {

std::string_view to_string(HostKind kind)
{
    return kind == HostKind::PulseAudio ? "pulseaudio" : "alsa";
}

std::optional<HostKind> parse_host_kind(std::string_view text)
{
    std::string lower(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "pulseaudio")
        return HostKind::PulseAudio;
    if (lower == "alsa")
        return HostKind::Alsa;
    return std::nullopt;
}

std::string HostError::text() const
{
    if (!message.empty())
        return message;
    switch (kind) {
    case HostErrorKind::DeviceNotAvailable: return "The requested device is no longer available";
    case HostErrorKind::StreamInvalidated: return "The stream was invalidated";
    case HostErrorKind::BufferXrun: return "A buffer underrun or overrun occurred";
    case HostErrorKind::UnsupportedConfig: return "The requested stream configuration is not supported";
    // These kinds share the general sentence after the switch, so a refused device without a
    // message reads as a backend error.
    case HostErrorKind::PermissionDenied:
    case HostErrorKind::Busy:
    case HostErrorKind::Backend: break;
    }
    return "An error occurred in the audio backend";
}

} // namespace ov::audio
