#pragma once

// How a take that gave no transcript is explained to the user and whether it
// is worth keeping for a retry. Pure functions of their texts, usable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

// Why processing a take failed.
enum class FailureReason { SignedOut, Offline, Service, Command, Other };

std::string_view to_string(FailureReason reason);   // "signed-out", "offline", "service", "command", "other"

struct ProcessingFailure {
    FailureReason reason = FailureReason::Other;
    std::optional<std::string> message{};

    bool operator==(const ProcessingFailure&) const = default;
};

inline constexpr std::string_view kOfflineText = "Connection unavailable. Will retry transcription when back online.";

// The user's text for a failure: the fixed texts of offline and service, the message otherwise.
std::string failure_text(const ProcessingFailure& failure);

// What a take without transcript was: the kind is stored with kept takes as it is.
enum class FailureKind : std::uint8_t { NoSpeech = 0, Network = 1, Service = 2 };

struct FailureOutcome {
    std::string title{};
    std::string text{};
    FailureKind kind = FailureKind::NoSpeech;

    bool operator==(const FailureOutcome&) const = default;
};

// The outcome for the last failure text (absent counts as empty).
FailureOutcome failure_outcome_for(const std::optional<std::string>& last_failure_text);

// Whether the text speaks of the network ("connect", "timed out", "dns", ...), compared lowercased.
bool is_network_error_text(const std::optional<std::string>& text);

// 0: keep as offline, 1: keep as failed, 2: not retryable.
enum class RetryClass : std::uint8_t { KeepOffline = 0, KeepFailed = 1, NotRetryable = 2 };

RetryClass classify_transcription_error(std::uint8_t kind, const std::optional<std::string>& text);

// The title and message of the dialog offering "Try again" for a failure that is not kept.
struct FailureDialogText {
    std::string title{};
    std::string message{};

    bool operator==(const FailureDialogText&) const = default;
};

FailureDialogText failure_dialog_text(const std::string& failure_text);

} // namespace ov::backend
