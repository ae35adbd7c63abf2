// How failed takes are explained and sorted for retry.

#include "backend/transcription/failures.hpp"
#include "core/base/error.hpp"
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

TEST(FailureOutcome, TellsEachKind)
{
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
    EXPECT_EQ(failure_code_of(FailureKind::Network), ov::Code::Trx02);
    EXPECT_EQ(failure_code_of(FailureKind::Service), ov::Code::Trx04);
    EXPECT_EQ(failure_code_of(FailureKind::NoSpeech), ov::Code::Trx05);
}

TEST(FailureDialogText, OurOwnFailuresAreExplainedByTheirCauseWhateverTheirText)
{
    const auto starting = failure_dialog_text(ProcessingFailure{
        .reason = FailureReason::Command, .message = "busy", .cause = FailureCause::ServiceUnavailable});
    EXPECT_EQ(starting.title, "Service starting up");
    const auto connection = failure_dialog_text(
        ProcessingFailure{.reason = FailureReason::Command, .message = "", .cause = FailureCause::ConnectionFailed});
    EXPECT_EQ(connection.title, "Connection error");
    // Without a cause the text is shown as it is, whatever it says.
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Command, .message = "Quota exceeded"}),
              (FailureDialogText{"Processing error", "Quota exceeded"}));
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Command,
                                                    .message = "Backend service temporarily unavailable (edge)"}),
              (FailureDialogText{"Processing error", "Backend service temporarily unavailable (edge)"}));
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Other, .message = "Connection failed"}),
              (FailureDialogText{"Processing error", "Connection failed"}));
    EXPECT_EQ(failure_dialog_text(ProcessingFailure{.reason = FailureReason::Other, .message = ""}),
              (FailureDialogText{"Processing error", ""}));
}

TEST(FailureTextLowercase, LowersBeyondAsciiAndTheSameUnderEveryLocale)
{
    EXPECT_EQ(ov::text::unicode_lower("ÜBER DNS"), "über dns");
    // A Turkish locale lowers "I" to a dotless "ı", which would hide "internet".
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    EXPECT_EQ(ov::text::unicode_lower("INTERNET"), "internet");
    const auto refused = interpret_reply(413, R"({"error":"THE SERVICE FAILED TO PROCESS THE AUDIO"})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().service_failed);
    icu::Locale::setDefault(before, status);
}

} // namespace
} // namespace ov::backend
