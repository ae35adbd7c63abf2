#pragma once

// The recording controller's capture record and the opening of the
// microphone for one take: the configured device, else the system default.

#include "audio/capture_session.hpp"
#include "core/audio/capture_shared.hpp"

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ov::core::audio {

struct MicrophoneInfo {
    std::string name;
    std::string description;
    std::uint32_t sample_rate = 0;
    bool fell_back = false;   // the configured microphone was missing; the default was opened

    bool operator==(const MicrophoneInfo&) const = default;
};

struct CaptureState {
    std::shared_ptr<CaptureShared> shared;

    std::mutex session_mutex;
    std::optional<ov::audio::CaptureSession> session;

    std::mutex microphone_mutex;
    MicrophoneInfo microphone;

    // The last (requested device, default device name) warned about.
    std::mutex fallback_mutex;
    std::optional<std::pair<std::string, std::string>> last_fallback;

    std::function<std::shared_ptr<ov::audio::AudioHost>()> host = ov::audio::audio_host;

    explicit CaptureState(std::shared_ptr<CaptureShared> s) : shared(std::move(s)) {}
};

// Why the microphone stayed closed: the kind for the log, the text for the user.
enum class MicrophoneFailureKind : std::uint8_t { NoMicrophone, Permission, Busy, Other };
std::string_view to_string(MicrophoneFailureKind kind); // "no-mic", "permission", "mic-busy", "other"
struct MicrophoneFailure {
    MicrophoneFailureKind kind = MicrophoneFailureKind::Other;
    std::string text{}; // "Audio recording failed: …"
    bool operator==(const MicrophoneFailure&) const = default;
};
MicrophoneFailure classify_capture_failure(const ov::audio::CaptureError& error);

// Opens the microphone unless one is open; the error is the text for the user.
std::expected<void, MicrophoneFailure> open_microphone(const std::optional<std::string>& device, CaptureState& state);

// Takes the open session out of the record, if any.
std::optional<ov::audio::CaptureSession> take_capture_session(CaptureState& state);

// "Audio recording failed: …" with the plain reason for a capture failure.
std::string capture_failure_text(const ov::audio::CaptureError& error);

} // namespace ov::core::audio
