#include "backend/transcription/failures.hpp"
#include "core/base/error.hpp"

#include "backend/transcription/result.hpp"

namespace ov::backend {

std::string_view to_string(FailureReason reason)
{
    switch (reason) {
    case FailureReason::SignedOut: return "signed-out";
    case FailureReason::Offline: return "offline";
    case FailureReason::Service: return "service";
    case FailureReason::Command: return "command";
    case FailureReason::Other: return "other";
    }
    return "other";
}

std::string failure_text(const ProcessingFailure& failure)
{
    switch (failure.reason) {
    case FailureReason::Offline: return std::string(kOfflineText);
    case FailureReason::Service: return std::string(kServiceFailedText);
    case FailureReason::SignedOut:
    case FailureReason::Command:
    case FailureReason::Other: return failure.message.value_or("");
    }
    return failure.message.value_or("");
}

FailureOutcome failure_outcome_for(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Service:
        return {"Transcription failed", "The transcription service ran into a problem. You can retry this recording.",
                FailureKind::Service};
    case FailureKind::Network:
        return {"Unable to reach transcription service",
                "We could not connect to Orvane. Check your internet connection and try again.", FailureKind::Network};
    case FailureKind::NoSpeech: break;
    }
    return {"No speech detected",
            "We did not detect any speech to transcribe. Please check your microphone and try again.",
            FailureKind::NoSpeech};
}

ov::Code failure_code_of(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Network: return ov::Code::Trx02;
    case FailureKind::Service: return ov::Code::Trx04;
    case FailureKind::NoSpeech: break;
    }
    return ov::Code::Trx05;
}

RetryClass retry_class_for(FailureKind kind)
{
    return ov::retry_class(failure_code_of(kind));
}

namespace {

FailureDialogText service_starting_dialog()
{
    return {"Service starting up",
            "The transcription service is starting up. This may take a moment on the first request. Please try again."};
}

FailureDialogText connection_error_dialog()
{
    return {"Connection error",
            "Unable to connect to the transcription service. Please check your internet connection and try again."};
}

} // namespace

FailureDialogText failure_dialog_text(const ProcessingFailure& failure)
{
    switch (failure.cause) {
    case FailureCause::ServiceUnavailable: return service_starting_dialog();
    case FailureCause::ConnectionFailed: return connection_error_dialog();
    case FailureCause::Other: break;
    }
    return {"Processing error", failure_text(failure)};
}

} // namespace ov::backend
