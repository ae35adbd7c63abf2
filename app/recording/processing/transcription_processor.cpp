/*
 * Gets a stopped take's transcript and turns the ways of not getting one into outcomes. transcribe
 * waits for the live upload first and can fall back to sending the whole audio;
 * end_without_transcript and end_silent_take then log the failure and build the TakeOutcome. The
 * context's last failure links the steps: it is written when a service answer or an error is
 * classified and read when a take without transcript is reported, so it must be set or cleared
 * before no_transcript runs.
 */
#include "app/recording/processing/transcription_processor.hpp"
#include "core/base/error.hpp"

#include "app/recording/processing/take_timing.hpp"
#include "app/recording/take_notices.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"

#include <fmt/format.h>

#include <limits>

namespace ov::app::recording {
namespace {

using ov::backend::FailureReason;
using ErrorKind = TranscriptionError::Kind;

const std::shared_ptr<ov::log::Logger>& transcript_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::processor");
    return logger;
}

const std::shared_ptr<ov::log::Logger>& upload_log()
{
    static const auto logger = ov::log::get("ov_backend::transcription");
    return logger;
}

constexpr std::string_view kAudioMissingText = "The recording's audio is missing, so it could not be sent again.";

// Widens both layers into one TranscribeResult. An error passes through without touching the
// context's last failure, which end_without_transcript settles later; a service answer is recorded
// here at once.
TranscribeResult recorded(ProcessingContext& context, const UploadResult& result)
{
    if (!result)
        return result.error();
    return std::visit([](auto value) -> TranscribeResult { return value; },
                      record_transcription_outcome(context, *result));
}

// Kinds that mean no answer was obtained from the service; they allow a whole-take re-send and, if
// that also ends this way, an offline outcome.
bool is_offline(ErrorKind kind)
{
    return kind == ErrorKind::Incomplete || kind == ErrorKind::Timeout || kind == ErrorKind::Network;
}

std::span<const std::byte> bytes_of(const std::shared_ptr<const Pcm>& pcm)
{
    return pcm ? std::as_bytes(std::span(*pcm)) : std::span<const std::byte>();
}

TranscribeResult transcribe_take(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing)
{
    const auto& services = context.services();
    const auto& pcm = job.pcm;
    const auto& slot = job.live_slot;
    std::shared_ptr<ov::backend::LiveUpload> upload;
    if (slot) {
        // Only the pointer is copied under the slot's lock, because the wait below can last many
        // seconds.
        std::lock_guard lock(slot->mutex);
        upload = slot->upload;
    }
    // From here the upload is this take's alone: the next take's live upload
    // must not end it, only this take's own cancel does.
    ov::core::async::CancellationRegistration on_cancel;
    if (upload) {
        if (services.client)
            services.client->release_upload(upload);
        // The registration is kept in a variable outside this block so that a cancel still reaches
        // the upload during the wait below.
        on_cancel = job.slot.source.token().on_cancel([upload] { upload->cancel(); });
    }

    // The starting value covers a take without a slot or an opened upload: being Incomplete, it
    // leads to the whole-take re-send further down.
    UploadResult live = std::unexpected(TranscriptionError::incomplete("Live upload never opened"));
    // An upload that got less than the take holds, say 60000 of 64000 bytes, could only give a
    // transcript with a part missing, so it is not waited for.
    if (upload && pcm && upload->total_bytes() < pcm->size())
        live = std::unexpected(TranscriptionError::incomplete(
            fmt::format("Live upload carried {} of {} bytes", upload->total_bytes(), pcm->size())));
    else if (upload)
        live = upload->finish_and_wait(timing.live_wait());
    if (live)
        return recorded(context, live);

    const TranscriptionError error = live.error();
    // A rejected sign-in gets one refresh and then one whole-take re-send. The result of that
    // re-send is final, so a second rejection cannot loop.
    if (error.kind == ErrorKind::SignedOut) {
        auto refreshed = services.session->fresh_access_token(std::numeric_limits<std::uint64_t>::max());
        if (!refreshed) {
            if (refreshed.error().kind == ov::backend::AuthError::Kind::Failed)
                upload_log()->warn(
                    "Transcription upload rejected (HTTP 401) and session refresh failed; not retried [{}]",
                    ov::Code::Auth16);
            services.session->sign_out_after_expiry();
            return TranscriptionError::signed_out();
        }
        if (!*refreshed) {   // nobody is signed in any more
            services.session->sign_out_after_expiry();
            return TranscriptionError::signed_out();
        }
        // The session is fine again; without audio there is nothing to resend,
        // which is no reason to end the sign-in.
        if (!pcm || pcm->empty())
            return TranscriptionError::refused(std::string(kAudioMissingText));
        return recorded(context, resend_entire_take(context, pcm, std::nullopt, timing.whole_take_wait(),
                                                    job.slot.source.token().stop_token()));
    }
    // Ends the live upload for the remaining errors, before the same audio may go out again as a
    // whole.
    if (upload)
        upload->cancel();
    // Refusals, sign-in errors and cancellations are returned as they are: sending the same audio
    // again is meant for an answer that never came, and a re-send after a cancel would undo it.
    if (is_offline(error.kind) && pcm && !pcm->empty()) {
        note_live_upload_fallback(job.trace);
        return recorded(context, resend_entire_take(context, pcm, std::nullopt, timing.whole_take_wait(),
                                                    job.slot.source.token().stop_token()));
    }
    return error;
}

std::string no_transcript_details(const TakeJob& job, const TakeTiming& timing)
{
    std::string details = fmt::format("audio {:.1f}s", static_cast<double>(timing.duration_ms) / 1000.0);
    if (job.levels)
        details += fmt::format(", level avg {:.3f} peak {:.3f} clipped {:.1f}%", job.levels->avg, job.levels->peak,
                               job.levels->clipped_fraction * 100.0);
    return details;
}

TakeOutcome no_transcript(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing)
{
    // Comes from the context's last failure, so callers settle that first; the same value picks
    // the log level and goes into the outcome.
    const auto outcome = context.failure_outcome();
    const auto details = no_transcript_details(job, timing);
    switch (outcome.kind) {
    case ov::backend::FailureKind::Network:
        transcript_log()->warn("No transcript: offline ({}) [{}]", details, ov::Code::Trx05);
        break;
    case ov::backend::FailureKind::Service:
        transcript_log()->warn("No transcript: service ({}) [{}]", details, ov::Code::Trx05);
        break;
    case ov::backend::FailureKind::NoSpeech:
        transcript_log()->info("No transcript: no-speech ({}) [{}]", details, ov::Code::Trx05);
        break;
    }
    log_dictation_failure(job.trace, ov::Code::Trx05);
    return {.no_transcript = outcome};
}

} // namespace

// Logs the failure and builds the outcome for it. A text means the transcript exists and a later
// step failed: it is handed back with the failure, and the take counts as unsuccessful all the
// same.
TakeOutcome end_with_failure(ProcessingContext& context, const TakeJob& job, ProcessingFailure failure,
                             std::optional<std::string> text)
{
    // A failure after a transcript (a spoken command) keeps nothing, so the
    // indicator is not left to the keeping of the take.
    const bool kept_later = !text && (failure.reason == FailureReason::SignedOut ||
                                      failure.reason == FailureReason::Offline);
    if (failure.reason == FailureReason::SignedOut && !text)
        transcript_log()->warn("Signed out while transcribing; recording kept for retry after sign-in [{}]",
                               ov::Code::Auth18);
    log_dictation_failure(job.trace, failure_code(failure.reason));
    // Read before failure is moved into the outcome.
    const bool offline = failure.reason == FailureReason::Offline;
    if (!kept_later)
        post_processing_complete(context, job);
    return {.text = std::move(text), .failure = std::move(failure), .succeeded = false, .offline = offline};
}

TranscribeResult transcribe(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing)
{
    auto result = transcribe_take(context, job, timing);
    // Placed after the call so that each return path of transcribe_take ends the chunk routing.
    context.release_live_stream();
    return result;
}

ov::Code failure_code(FailureReason reason)
{
    switch (reason) {
    case FailureReason::SignedOut: return ov::Code::Auth18;
    case FailureReason::Offline: return ov::Code::Trx02;
    case FailureReason::Service: return ov::Code::Trx04;
    case FailureReason::Command: return ov::Code::Trx06;
    case FailureReason::Other: break;
    }
    return ov::Code::Trx03;
}

ProcessingFailure service_failure()
{
    return {.reason = FailureReason::Service, .message = std::nullopt, .kind = ov::backend::FailureKind::Service};
}

ProcessingFailure offline_failure()
{
    return {.reason = FailureReason::Offline, .message = std::nullopt, .kind = ov::backend::FailureKind::Network};
}

// NoSpeech doubles as the fallback for errors that point neither to the network nor to a failing
// service, including cancellation and sign-out.
ov::backend::FailureKind failure_kind_of(const TranscriptionError& error)
{
    switch (error.kind) {
    case ErrorKind::Incomplete:
    case ErrorKind::Timeout:
    case ErrorKind::Network: return ov::backend::FailureKind::Network;
    case ErrorKind::Refused:
        return error.service_failed ? ov::backend::FailureKind::Service : ov::backend::FailureKind::NoSpeech;
    // A sign-in service that never answered, or whose gateway timed out, was not reached.
    case ErrorKind::Auth:
        if (error.auth.no_reply || error.auth.timed_out)
            return ov::backend::FailureKind::Network;
        return ov::backend::FailureKind::NoSpeech;
    case ErrorKind::Cancelled:
    case ErrorKind::SignedOut: break;
    }
    return ov::backend::FailureKind::NoSpeech;
}

// Never gives the Offline reason: a network error would come out as Other, so
// end_without_transcript tests is_offline before it calls this. An expired session counts as
// signed out whether the error's own kind or its sign-in part says so.
ProcessingFailure failure_from_transcription_error(const TranscriptionError& error)
{
    const bool signed_out = error.kind == ErrorKind::SignedOut ||
                            (error.kind == ErrorKind::Auth &&
                             error.auth.kind == ov::backend::AuthError::Kind::SessionExpired);
    return {.reason = signed_out ? FailureReason::SignedOut : FailureReason::Other,
            .message = ov::backend::transcription_error_text(error),
            .kind = failure_kind_of(error)};
}

UploadResult resend_entire_take(ProcessingContext& context, const std::shared_ptr<const Pcm>& audio,
                                const std::optional<std::string>& language, std::chrono::milliseconds wait,
                                std::stop_token cancel)
{
    const auto& services = context.services();
    // Counts as a network error, so a take that cannot be sent ends as offline rather than
    // refused.
    if (!services.client || !services.settings)
        return std::unexpected(TranscriptionError::network("no transcription client"));
    return services.client->upload_entire_take(build_transcription_options(*services.settings, language),
                                               bytes_of(audio), wait, std::move(cancel));
}

// Keeps the last failure in step with the service's answer: a transcript or plain silence clears
// what an earlier take left, and a service failure replaces it.
RecordedOutcome record_transcription_outcome(ProcessingContext& context, const TranscriptionOutcome& outcome)
{
    switch (outcome.kind) {
    case TranscriptionOutcome::Kind::Transcribed: context.set_last_failure(std::nullopt); return outcome.result;
    case TranscriptionOutcome::Kind::NoSpeech: context.set_last_failure(std::nullopt); return NoTranscript{};
    case TranscriptionOutcome::Kind::ServiceFailed: break;
    }
    // The service's own wording is not for the user.
    context.set_last_failure(service_failure());
    return ServiceFailure{};
}

void post_processing_complete(ProcessingContext& context, const TakeJob& job, std::optional<std::string_view> reason)
{
    if (job.indicator_session)
        context.services().indicator->processing_complete(*job.indicator_session,
                                                          reason.value_or("processing-complete"));
}

void notify_no_transcription(ProcessingContext& context, const TakeJob& job)
{
    const auto& services = context.services();
    tell_no_transcript(*services.indicator, *services.notices, job, context.failure_outcome());
}

TakeOutcome end_silent_take(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing)
{
    // Cleared first because no_transcript reads it; a failure left by an earlier take would
    // otherwise be reported for this silent one.
    context.set_last_failure(std::nullopt);
    if (const auto& slot = job.live_slot) {
        std::shared_ptr<ov::backend::LiveUpload> upload;
        {
            std::lock_guard lock(slot->mutex);
            upload = slot->upload;
        }
        if (upload)
            upload->cancel();
    }
    context.release_live_stream();
    return no_transcript(context, job, timing);
}

// Expects a result without transcript: one holding a TranscriptionResult would make the std::get
// below throw. NoTranscript and ServiceFailure arrive with the last failure already settled by
// record_transcription_outcome, so only the error paths write it here.
TakeOutcome end_without_transcript(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing,
                                   const TranscribeResult& result)
{
    if (std::holds_alternative<NoTranscript>(result))
        return no_transcript(context, job, timing);
    ProcessingFailure failure;
    if (std::holds_alternative<ServiceFailure>(result)) {
        transcript_log()->error("Transcription service returned a failure [{}]", ov::Code::Trx04);
        failure = service_failure();
    } else {
        const auto& error = std::get<TranscriptionError>(result);
        // A cancelled take is no failure to show, so it ends as a take without transcript and
        // carries no ProcessingFailure.
        if (error.kind == ErrorKind::Cancelled) {
            context.set_last_failure(std::nullopt);
            return no_transcript(context, job, timing);
        }
        if (is_offline(error.kind)) {
            transcript_log()->warn("Transcription deferred: offline ({}); will retry when back online [{}]",
                                   ov::backend::transcription_error_label(error), ov::Code::Trx02);
            failure = offline_failure();
            context.set_last_failure(failure);
        } else {
            transcript_log()->error("Transcription refused ({}) [{}]", ov::backend::transcription_error_label(error),
                                    ov::Code::Trx03);
            failure = failure_from_transcription_error(error);
            context.set_last_failure(failure);
        }
    }
    return end_with_failure(context, job, std::move(failure), std::nullopt);
}

} // namespace ov::app::recording
