#pragma once

// How a take that gave no transcript is explained to the user and whether it
// is worth keeping for a retry. A failure carries its kind from where it arose;
// nothing here reads a kind out of the words of a message.

#include "core/base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

// Why processing a take failed.
enum class FailureReason { SignedOut, Offline, Service, Command, Other };

std::string_view to_string(FailureReason reason);   // "signed-out", "offline", "service", "command", "other"

// What a take without transcript was: the kind is stored with kept takes as it is.
// A failure that is neither the network's nor the service's counts as NoSpeech.
enum class FailureKind : std::uint8_t { NoSpeech = 0, Network = 1, Service = 2 };

// What our own request code knew of a failure when it made it: the service
// was briefly unavailable (a gateway status) or could not be reached at all.
enum class FailureCause : std::uint8_t { Other, ServiceUnavailable, ConnectionFailed };

struct ProcessingFailure {
    FailureReason reason = FailureReason::Other;
    std::optional<std::string> message{};
    FailureKind kind = FailureKind::NoSpeech;
    FailureCause cause = FailureCause::Other;

    bool operator==(const ProcessingFailure&) const = default;
};

inline constexpr std::string_view kOfflineText = ov::user_text(ov::Code::Trx02);

// The user's text for a failure: the fixed texts of offline and service, the message otherwise.
std::string failure_text(const ProcessingFailure& failure);

struct FailureOutcome {
    std::string title{};
    std::string text{};
    FailureKind kind = FailureKind::NoSpeech;

    bool operator==(const FailureOutcome&) const = default;
};

// What the user is told of a take that failed with this kind.
FailureOutcome failure_outcome_for(FailureKind kind);

// The code a take without transcript is known by: `Code::Trx02` for the
// network, `Trx04` for the service, `Trx05` for no speech.
ov::Code failure_code_of(FailureKind kind);

using RetryClass = ov::RetryClass;

// Where a failed take goes by its kind, as the code table says: a lost
// connection is kept as offline, a service failure as failed, anything else is not kept.
RetryClass retry_class_for(FailureKind kind);

// The title and message of the dialog offering "Try again" for a failure that is not kept.
struct FailureDialogText {
    std::string title{};
    std::string message{};

    bool operator==(const FailureDialogText&) const = default;
};

// By the failure's cause; a failure without one is a "Processing error" with its text.
FailureDialogText failure_dialog_text(const ProcessingFailure& failure);

} // namespace ov::backend
