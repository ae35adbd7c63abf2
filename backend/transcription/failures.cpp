#include "backend/transcription/failures.hpp"

#include "backend/transcription/result.hpp"
#include "core/text/case.hpp"

#include <array>

namespace ov::backend {

namespace {

constexpr std::array<std::string_view, 9> kNetworkWords = {
    "connect", "network", "timeout", "timed out", "unreachable", "internet", "dns", "socket", "no response",
};

constexpr std::string_view kServiceMarker = "failed to process the audio";

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

} // namespace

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

bool is_network_error_text(const std::optional<std::string>& text)
{
    const std::string lowered = ov::text::unicode_lower(text.value_or(""));
    if (lowered.empty())
        return false;
    for (std::string_view word : kNetworkWords)
        if (contains(lowered, word))
            return true;
    return false;
}

FailureKind failure_kind_of_reply(const std::optional<std::string>& reply_text)
{
    const std::string lowered = ov::text::unicode_lower(reply_text.value_or(""));
    if (!lowered.empty() && contains(lowered, kServiceMarker))
        return FailureKind::Service;
    if (is_network_error_text(reply_text))
        return FailureKind::Network;
    return FailureKind::NoSpeech;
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

RetryClass retry_class_for(FailureKind kind)
{
    switch (kind) {
    case FailureKind::Network: return RetryClass::KeepOffline;
    case FailureKind::Service: return RetryClass::KeepFailed;
    case FailureKind::NoSpeech: break;
    }
    return RetryClass::NotRetryable;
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
    return failure_dialog_text(failure_text(failure));
}

FailureDialogText failure_dialog_text(const std::string& service_text)
{
    if (contains(service_text, "Backend service temporarily unavailable"))
        return service_starting_dialog();
    if (contains(service_text, "Connection failed"))
        return connection_error_dialog();
    return {"Processing error", service_text};
}

} // namespace ov::backend
