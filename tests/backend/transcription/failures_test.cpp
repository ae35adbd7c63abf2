// How failed takes are explained and sorted for retry.

#include "backend/transcription/failures.hpp"
#include "backend/transcription/result.hpp"
#include "core/text/case.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace ov::backend {
namespace {

TEST(FailureText, FixedTextsForOfflineAndServiceAndTheMessageOtherwise)
{
    EXPECT_EQ(failure_text({FailureReason::Offline, "ignored"}), kOfflineText);
    EXPECT_EQ(failure_text({FailureReason::Service, std::nullopt}), kServiceFailedText);
    EXPECT_EQ(failure_text({FailureReason::SignedOut, "Your session expired."}), "Your session expired.");
    EXPECT_EQ(failure_text({FailureReason::Command, "AI failed"}), "AI failed");
    EXPECT_EQ(failure_text({FailureReason::Other, ""}), "");
    EXPECT_EQ(to_string(FailureReason::SignedOut), "signed-out");
}

TEST(IsNetworkErrorText, MatchesNetworkWordsInAnyCase)
{
    const struct {
        std::optional<std::string> text;
        bool network;
    } cases[] = {
        {"Connection reset by peer", true},
        {"request TIMED OUT", true},
        {"DNS lookup failed", true},
        {"Network error while uploading audio: connect", true},
        {"reconnecting", true},
        {"No Response from host", true},
        {"HTTP 500", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_network_error_text(c.text), c.network) << c.text.value_or("(none)");
}

TEST(FailureOutcome, SortsTheReplyTextsAndTellsEachKind)
{
    EXPECT_EQ(failure_kind_of_reply(std::string(kServiceFailedText)), FailureKind::Service);
    EXPECT_EQ(failure_kind_of_reply(std::string(kOfflineText)), FailureKind::Network);
    EXPECT_EQ(failure_kind_of_reply("Network error while uploading audio: connect"), FailureKind::Network);
    EXPECT_EQ(failure_kind_of_reply(std::nullopt), FailureKind::NoSpeech);
    EXPECT_EQ(failure_kind_of_reply("Recording exceeds the maximum duration"), FailureKind::NoSpeech);
    const auto network = failure_outcome_for(FailureKind::Network);
    EXPECT_EQ(network, (FailureOutcome{"Unable to reach transcription service",
                                       "We could not connect to Orvane. Check your internet connection and try again.",
                                       FailureKind::Network}));
    const auto none = failure_outcome_for(FailureKind::NoSpeech);
    EXPECT_EQ(none.title, "No speech detected");
    EXPECT_EQ(none.text, "We did not detect any speech to transcribe. Please check your microphone and try again.");
    EXPECT_EQ(failure_outcome_for(FailureKind::Service).title, "Transcription failed");
    EXPECT_EQ(failure_outcome_for(FailureKind::Service).kind, FailureKind::Service);
}

TEST(RetryClass, KeepsNetworkAndServiceFailuresByTheirKind)
{
    EXPECT_EQ(retry_class_for(FailureKind::Network), RetryClass::KeepOffline);
    EXPECT_EQ(retry_class_for(FailureKind::Service), RetryClass::KeepFailed);
    EXPECT_EQ(retry_class_for(FailureKind::NoSpeech), RetryClass::NotRetryable);
}

TEST(FailureDialogText, OurOwnFailuresAreExplainedByTheirCauseWhateverTheirText)
{
    const auto starting = failure_dialog_text(ProcessingFailure{
        .reason = FailureReason::Command, .message = "busy", .cause = FailureCause::ServiceUnavailable});
    EXPECT_EQ(starting.title, "Service starting up");
    const auto connection = failure_dialog_text(
        ProcessingFailure{.reason = FailureReason::Command, .message = "", .cause = FailureCause::ConnectionFailed});
    EXPECT_EQ(connection.title, "Connection error");
    // Without a cause, the text the service sent decides.
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Command, .message = "Quota exceeded"}),
              (FailureDialogText{"Processing error", "Quota exceeded"}));
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Command,
                                                    .message = "Backend service temporarily unavailable (edge)"})
                  .title,
              "Service starting up");
}

TEST(FailureDialogText, PicksTheTitleByCaseSensitiveMarkers)
{
    EXPECT_EQ(failure_dialog_text("Backend service temporarily unavailable; Connection failed").title, "Service starting up");
    EXPECT_EQ(failure_dialog_text("Connection failed: refused"),
              (FailureDialogText{"Connection error", "Unable to connect to the transcription service. Please check your "
                                                     "internet connection and try again."}));
    EXPECT_EQ(failure_dialog_text("connection failed"), (FailureDialogText{"Processing error", "connection failed"}));
    EXPECT_EQ(failure_dialog_text(""), (FailureDialogText{"Processing error", ""}));
}

TEST(FailureTextLowercase, LowersBeyondAsciiAndTheSameUnderEveryLocale)
{
    EXPECT_EQ(ov::text::unicode_lower("ÜBER DNS"), "über dns");
    // A Turkish locale lowers "I" to a dotless "ı", which would hide "internet".
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    EXPECT_EQ(ov::text::unicode_lower("INTERNET"), "internet");
    EXPECT_TRUE(is_network_error_text("INTERNET DOWN"));
    icu::Locale::setDefault(before, status);
}

} // namespace
} // namespace ov::backend
