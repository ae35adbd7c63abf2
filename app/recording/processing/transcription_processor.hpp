#pragma once

// Turning a stopped take into a transcript, or into a failure that can be
// kept, retried or shown: the live upload's answer, the whole take sent again
// when the live stream fell short, one forced refresh after a refused
// session, and the hand-off to the language check and finalisation.

#include "app/recording/processing/processing_context.hpp"

#include <chrono>
#include <stop_token>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ov::app::recording {

class TranscriptionTakeProcessor final : public TakeProcessor {
public:
    explicit TranscriptionTakeProcessor(std::shared_ptr<ProcessingContext> context) : context_(std::move(context)) {}
    TakeOutcome process(const TakeJob& job) override;
    std::optional<std::string> last_transcription() const override;

private:
    std::shared_ptr<ProcessingContext> context_;
};

// The code written with the failure summary, one per reason.
std::string_view failure_code(ov::backend::FailureReason reason);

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

// Ends the take's processing view; `reason` is "processing-complete" when none is given.
void post_processing_complete(ProcessingContext& context, const TakeJob& job,
                              std::optional<std::string_view> reason = std::nullopt);
// Ends the view and, unless the take was cancelled, tells the user why there is no text.
void notify_no_transcription(ProcessingContext& context, const TakeJob& job);

} // namespace ov::app::recording
