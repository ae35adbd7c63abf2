/*
 * Manages the microphone of one take. Opening starts a new generation, empties and activates the
 * pipeline and stores the session; finishing or resetting takes the session out and closes it. The
 * worker reaches the shared pipeline through hooks that carry a weak pointer and the generation of
 * their open. Separate mutexes guard the session, the microphone details, the last fallback and
 * the pipeline; they are taken one at a time, and none is held while start_capture or
 * close_capture_session runs.
 */
#include "audio/capture_state.hpp"
#include "core/base/error.hpp"

#include "core/async/workers.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

namespace ov::audio {

namespace {
using Kind = MicrophoneFailureKind;
} // namespace

std::string_view to_string(MicrophoneFailureKind kind)
{
    switch (kind) {
    case Kind::NoMicrophone: return "no-mic";
    case Kind::Permission: return "permission";
    case Kind::Busy: return "mic-busy";
    case Kind::Other: break;
    }
    return "other";
}

MicrophoneFailure classify_capture_failure(const CaptureError& error)
{
    switch (error.kind) {
    case CaptureError::Kind::NoMicrophone:
        return {Kind::NoMicrophone,
                "Audio recording failed: No microphone found. Please connect a microphone and try again."};
    case CaptureError::Kind::Permission:
        return {Kind::Permission, "Audio recording failed: Permission denied. Please grant microphone permissions to "
                                  "this application."};
    case CaptureError::Kind::Busy:
        return {Kind::Busy, "Audio recording failed: Microphone is being used by another application. Please close "
                            "other audio applications and try again."};
    // A missing device has no kind of its own for the user; it goes out as Other with the error's
    // own text.
    case CaptureError::Kind::NotConnected:
    case CaptureError::Kind::Other: break;
    }
    return {Kind::Other, fmt::format("Audio recording failed: {}", error.text())};
}

std::string capture_failure_text(const CaptureError& error)
{
    return classify_capture_failure(error).text;
}

std::expected<void, MicrophoneFailure> open_microphone(const std::optional<std::string>& device, CaptureState& state)
{
    static const auto log = ov::log::get("orvane_lib::recording::capture");
    {
        std::lock_guard lock(state.session_mutex);
        if (state.session)
            return {};
    }
    auto& shared = *state.shared;
    // Hooks of an earlier open keep their old number, which sets their late frames apart from this
    // take's.
    const std::uint64_t generation = ++shared.generation;
    shared.stopped_reported = false;
    {
        // The pipeline must be active before start_capture, since the worker can deliver frames
        // before that call returns.
        std::lock_guard lock(shared.pipeline_mutex);
        shared.pipeline.reset();
        shared.pipeline.set_active(true);
    }

    auto host = state.host();
    const std::weak_ptr<CaptureShared> weak = state.shared;
    auto session = start_capture(*host, device, worker_hooks(weak, generation));
    // Only a missing configured device leads to a second try; a busy or forbidden one is reported
    // as it is.
    const bool fell_back = !session && session.error().kind == CaptureError::Kind::NotConnected && device;
    // The first call consumed its hooks, so new ones are made, with the same generation because it
    // is still the same take.
    if (fell_back)
        session = start_capture(*host, std::nullopt, worker_hooks(weak, generation));

    if (!session) {
        std::lock_guard lock(shared.pipeline_mutex);
        shared.pipeline.reset();
        return std::unexpected(classify_capture_failure(session.error()));
    }

    {
        std::lock_guard lock(state.microphone_mutex);
        state.microphone = {session->device_name, session->description, session->sample_rate, fell_back};
    }
    {
        std::lock_guard lock(state.fallback_mutex);
        if (fell_back) {
            auto pair = std::pair(*device, session->device_name);
            // The same pair is warned about once, however many takes use it. An open without
            // fallback clears the record, so a later loss of the device warns again.
            if (state.last_fallback != pair) {
                log->warn("Selected mic \"{}\" not connected; using the system default \"{}\" [{}]", pair.first,
                          pair.second, ov::Code::Aud03);
                state.last_fallback = std::move(pair);
            }
        } else {
            state.last_fallback.reset();
        }
    }
    std::lock_guard lock(state.session_mutex);
    state.session = std::move(*session);
    return {};
}

std::optional<CaptureSession> take_capture_session(CaptureState& state)
{
    std::lock_guard lock(state.session_mutex);
    // A plain move would leave the optional engaged with an emptied session, and open_microphone
    // would then take the microphone for open.
    return std::exchange(state.session, std::nullopt);
}

CaptureWorkerHooks worker_hooks(const std::weak_ptr<CaptureShared>& weak, std::uint64_t generation)
{
    // The weak pointer keeps a running worker from prolonging the life of the shared state. Hook
    // fields not named here keep their defaults.
    return {
        .on_frame = [weak, generation](
                        ov::core::audio::PcmFrame frame) { ov::core::audio::pipeline_step(weak, generation, frame); },
        .on_stopped = [weak, generation] { ov::core::audio::report_microphone_stopped(weak, generation); },
    };
}

std::optional<ov::core::recording::CapturedAudio> finish_capture(CaptureState& state, const SilentReport& report)
{
    static const auto log = ov::log::get("orvane_lib::recording::capture");
    auto session = take_capture_session(state);
    if (!session)
        return std::nullopt;
    // The peak is read while the session is still ours, as closing consumes it. An absent meter
    // counts as silent.
    const float raw_peak = session->peak_level ? session->peak_level->value() : 0.0f;
    if (raw_peak < ov::core::recording::kSilentPeak)
        log->warn("Take was silent (raw peak {:.6f}, {}{}) [{}]", raw_peak, session->description,
                  report ? report() : std::string(), ov::Code::Aud14);
    // Closing joins the worker, whose final flush still sends frames to the pipeline; draining
    // before that would lose the end of the take.
    close_capture_session(std::move(*session));
    return ov::core::recording::drain_pipeline(*state.shared);
}

bool capture_stream_present(CaptureState& state)
{
    std::lock_guard lock(state.session_mutex);
    return state.session.has_value();
}

void reset_capture(CaptureState& state)
{
    // The generation moves on first, so frames from the old worker are already outdated when the
    // pipeline is emptied, including those it flushes while closing.
    ++state.shared->generation;
    {
        std::lock_guard lock(state.shared->pipeline_mutex);
        state.shared->pipeline.reset();
    }
    if (auto session = take_capture_session(state))
        ov::core::async::process_workers().start("ov-audio-close",
                                                 [s = std::make_shared<CaptureSession>(std::move(*session))]() mutable {
                                                     close_capture_session(std::move(*s));
                                                 });
}

} // namespace ov::audio
