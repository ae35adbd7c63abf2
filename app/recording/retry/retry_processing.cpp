/*
 * Sends a kept recording through transcription again on the calling thread and reports the result
 * as RetryProcessed. The tracker and the indicator enter processing first, then a TakeJob is
 * built, the whole audio is uploaded, and a transcript goes to the pipeline's settle for the
 * language decision and insertion. Failures from the upload, the service and settle meet in one
 * block near the end, which decides what is logged, stored and shown.
 */
#include "app/recording/retry/retry_processing.hpp"
#include "core/base/error.hpp"

#include "app/recording/processing/transcription_processor.hpp"
#include "app/recording/processing/take_timing.hpp"
#include "app/recording/take_notices.hpp"
#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"

namespace ov::app::recording {
namespace {

const std::shared_ptr<ov::log::Logger>& retry_processing_log()
{
    // Initialised once, on the first call, even when several threads arrive together.
    static const auto logger = ov::log::get("orvane_lib::recording::processor");
    return logger;
}

// The take a retry processes, pointed at the kept target or at what has the focus now.
TakeJob retry_job(TakeTracker& tracker, FocusInsertionPort& focus, const RetryRequest& request, std::string session)
{
    TakeJob job{.take = std::make_shared<ov::core::recording::Take>(),
                .take_id = request.take_id,
                .pcm = request.audio,
                .indicator_session = std::move(session),
                .slot = tracker.processing_slot(),
                .first_run_capture = tracker.first_run_capture()};
    if (request.target) {
        job.target = request.target->target;
        job.focused_app = request.target->focused_app;
        // The kept file and its level flags are entered as a save that has already finished.
        // Without a kept target there is no such file, so nothing is entered.
        job.saved_audio->finish_save({.audio_file = request.target->audio_file,
                                      .low_volume = request.target->low_volume,
                                      .clipping = request.target->clipping});
    } else {
        // When no focus target can be captured, the retry still goes ahead with an empty one.
        job.target = focus.capture_target().value_or(FocusTarget{});
        job.focused_app = focus.focused_app();
    }
    return job;
}

} // namespace

RetryProcessed process_retry(TakePipeline& pipeline, TakeTracker& tracker, const RetryRequest& request)
{
    auto& context = pipeline.context();
    auto& indicator = tracker.indicator();
    auto session = indicator.next_session_id();
    indicator.begin_session(session, static_cast<double>(ov::core::audio::system_wall_ms()));
    indicator.schedule_clear(session);
    tracker.set_indicator_session(session);
    tracker.begin_processing();
    tracker.set_cancel_hotkey_armed(true);

    // The session string is moved into the job here, so the indicator and tracker calls that need
    // it have to come earlier.
    RetryProcessed processed{.job = retry_job(tracker, *context.services().focus, request, std::move(session))};
    const TakeJob& job = processed.job;
    // Missing audio counts as zero samples when the wait is worked out.
    const auto timing = take_timing(request.audio ? request.audio->size() : 0);
    // No language is named, unlike the resend after an answered question. The stop token comes
    // from the job's own slot, which ties the upload to a cancel of this take.
    const UploadResult result = resend_entire_take(context, request.audio, std::nullopt, timing.whole_take_wait(),
                                                   job.slot.source.token().stop_token());

    if (result) {
        // A reply is not yet a transcript: it can also be recorded as NoTranscript, and whatever
        // is neither of the two becomes a service failure.
        const RecordedOutcome recorded = record_transcription_outcome(context, *result);
        if (const auto* transcript = std::get_if<TranscriptionResult>(&recorded)) {
            processed.text = transcript->text;
            const auto settled = pipeline.settle(job, request.audio, *transcript);
            processed.failure = settled.failure;
            // no_transcript stays unset because a transcript did arrive. A text that could not be
            // inserted is told here but does not count against succeeded.
            tell_take_end(
                *context.services().indicator, *context.services().notices, job,
                {.not_inserted = settled.not_inserted, .answer_not_transcribed = settled.answer_not_transcribed});
            // A cancel during the question or the insertion inserted nothing.
            processed.succeeded = !processed.failure && !job.cancelled();
        } else if (std::holds_alternative<NoTranscript>(recorded)) {
            notify_no_transcription(context, job);
        } else {
            processed.failure = service_failure();
        }
    } else if (result.error().kind == TranscriptionError::Kind::Cancelled || job.cancelled()) {
        processed.cancelled = true;   // the cancel hotkey: nothing failed, nothing is shown
        // Leaving here also keeps the context's last failure as it was.
        return processed;
    } else {
        const auto& error = result.error();
        using Kind = TranscriptionError::Kind;
        // These three kinds count as being offline and set a flag of their own beside the failure;
        // other kinds are translated one by one.
        if (error.kind == Kind::Incomplete || error.kind == Kind::Timeout || error.kind == Kind::Network) {
            retry_processing_log()->warn("Retry deferred: offline ({}) [{}]",
                                         ov::backend::transcription_error_label(error), ov::Code::Trx02);
            processed.failure = offline_failure();
            processed.offline = true;
        } else {
            processed.failure = failure_from_transcription_error(error);
        }
    }

    if (processed.failure) {
        // Being signed out is only logged: the failure goes back to the caller, but it is not
        // stored as the last one and opens no dialog.
        if (processed.failure->reason == ov::backend::FailureReason::SignedOut) {
            retry_processing_log()->warn("Retry paused: signed out [{}]", ov::Code::Auth18);
        } else {
            context.set_last_failure(*processed.failure);
            retry_processing_log()->error("Retry failed ({}) [{}]", ov::backend::to_string(processed.failure->reason),
                                          ov::Code::Trx07);
            // A failed command after a transcript gets its own dialog; "no transcript" would be wrong.
            if (!processed.text)
                notify_no_transcription(context, job);
        }
    }
    // Read at the end because a cancel can come after the upload. If it arrives while settle runs,
    // text is set, succeeded is false and cancelled is true.
    processed.cancelled = job.cancelled();
    return processed;
}

} // namespace ov::app::recording
