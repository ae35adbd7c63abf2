#pragma once

// Turning a stopped take into a transcript, or into a failure that can be
// kept, retried or shown: the live upload's answer, the whole take sent again
// when the live stream fell short, one forced refresh after a refused
// session. The take's pipeline runs these steps in turn.

#include "app/recording/processing/processing_context.hpp"
#include "core/base/error.hpp"

#include <chrono>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ov::app::recording {

// The code written with the failure summary, one per reason.
ov::Code failure_code(ov::backend::FailureReason reason);

// A failure with its kind as it arose: the service failed, the connection was lost, or the upload's error.
ProcessingFailure service_failure();
ProcessingFailure offline_failure();
ov::backend::FailureKind failure_kind_of(const TranscriptionError& error);
ProcessingFailure failure_from_transcription_error(const TranscriptionError& error);

// Sends a finished take in one piece with the settings' options (and a chosen language).
UploadResult resend_entire_take(ProcessingContext& context, const std::shared_ptr<const Pcm>& audio,
                                const std::optional<std::string>& language, std::chrono::milliseconds wait,
                                std::stop_token cancel = {});

// An upload's outcome as processing keeps it: the transcript, none, or the service's failure.
struct NoTranscript {};
struct ServiceFailure {};
using RecordedOutcome = std::variant<TranscriptionResult, NoTranscript, ServiceFailure>;
RecordedOutcome record_transcription_outcome(ProcessingContext& context, const TranscriptionOutcome& outcome);

struct TakeTiming;

// A transcript, no transcript, the service's failure, or why the upload gave nothing.
using TranscribeResult = std::variant<TranscriptionResult, NoTranscript, ServiceFailure, TranscriptionError>;

// Blocking: the live upload's answer, and what follows when it fell short or
// was refused (the whole take sent again, one forced session refresh). The
// live stream is released at the end.
TranscribeResult transcribe(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing);
// A take with nothing worth sending: its live upload is cancelled and it ends without transcript.
TakeOutcome end_silent_take(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing);
// A take whose transcription gave no transcript: logged, recorded as the last
// failure and, unless it is kept, the user told.
TakeOutcome end_without_transcript(ProcessingContext& context, const TakeJob& job, const TakeTiming& timing,
                                   const TranscribeResult& result);
// A transcript whose hand-off failed (a spoken command): the take keeps its text.
TakeOutcome end_with_failure(ProcessingContext& context, const TakeJob& job, ProcessingFailure failure,
                             std::optional<std::string> text);

// Ends the take's processing view; `reason` is "processing-complete" when none is given.
void post_processing_complete(ProcessingContext& context, const TakeJob& job,
                              std::optional<std::string_view> reason = std::nullopt);
// Ends the view and, unless the take was cancelled, tells the user why there is no text.
void notify_no_transcription(ProcessingContext& context, const TakeJob& job);

} // namespace ov::app::recording
