#pragma once

// The recording controller's capture record: the opening of the microphone
// for one take (the configured device, else the system default) and its end.

#include "audio/capture_session.hpp"
#include "audio/capture_worker.hpp"
#include "core/audio/capture_shared.hpp"
#include "audio/silent_report.hpp"
#include "core/recording/drain.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ov::audio {

struct MicrophoneInfo {
    std::string name;
    std::string description;
    std::uint32_t sample_rate = 0;
    bool fell_back = false; // the configured microphone was missing; the default was opened

    bool operator==(const MicrophoneInfo&) const = default;
};

using ov::core::audio::CaptureShared;

struct CaptureState {
    std::shared_ptr<CaptureShared> shared;

    std::mutex session_mutex;
    std::optional<CaptureSession> session;

    std::mutex microphone_mutex;
    MicrophoneInfo microphone;

    // The last (requested device, default device name) warned about.
    std::mutex fallback_mutex;
    std::optional<std::pair<std::string, std::string>> last_fallback;

    std::function<std::shared_ptr<AudioHost>()> host = audio_host;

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
MicrophoneFailure classify_capture_failure(const CaptureError& error);

// Opens the microphone unless one is open; the error is the text for the user.
std::expected<void, MicrophoneFailure> open_microphone(const std::optional<std::string>& device, CaptureState& state);

// Takes the open session out of the record, if any.
std::optional<CaptureSession> take_capture_session(CaptureState& state);

// "Audio recording failed: …" with the plain reason for a capture failure.
std::string capture_failure_text(const CaptureError& error);

// The worker's hooks for one open, bound to `generation`.
CaptureWorkerHooks worker_hooks(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation);

// The report that follows "raw peak …, <description>" in the warning about a
// silent take.
using SilentReport = std::function<std::string()>;

// Blocking: closes the microphone, then drains the pipeline. No audio when
// the microphone was already closed, the pipeline is inactive or nothing was
// captured.
std::optional<ov::core::recording::CapturedAudio> finish_capture(CaptureState& state,
                                                                 const SilentReport& report = system_silent_report);

bool capture_stream_present(CaptureState& state);

// Ignores audio still arriving, empties the pipeline and closes the
// microphone without waiting for it.
void reset_capture(CaptureState& state);

} // namespace ov::audio
