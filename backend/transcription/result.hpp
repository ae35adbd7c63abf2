#pragma once

// What one transcription upload yields: the transcript record, the outcomes a
// finished upload can have, the reasons it can have none, and the reading of
// the service's reply into one of them.

#include "backend/auth_client.hpp"
#include "core/base/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ov::backend {

// The transcript of one take.
struct TranscriptionResult {
    std::string text{};                                 // cleaned; never empty
    std::optional<std::string> originalTranscription{}; // cleaned like `text`; absent when blank
    std::optional<std::string> aiMode{};                // only ever "autoformat"
    std::optional<std::string> detectedLanguage{};      // trimmed; absent when blank

    bool operator==(const TranscriptionResult&) const = default;
};

// A finished upload where nothing failed on the way.
struct TranscriptionOutcome {
    enum class Kind { Transcribed, NoSpeech, ServiceFailed };

    Kind kind = Kind::NoSpeech;
    TranscriptionResult result{};   // Transcribed
    std::string message{};          // ServiceFailed

    static TranscriptionOutcome transcribed(TranscriptionResult result) { return {Kind::Transcribed, std::move(result), {}}; }
    static TranscriptionOutcome no_speech() { return {Kind::NoSpeech, {}, {}}; }
    static TranscriptionOutcome service_failed(std::string message) { return {Kind::ServiceFailed, {}, std::move(message)}; }

    bool operator==(const TranscriptionOutcome&) const = default;
};

// Why an upload produced no outcome.
struct TranscriptionError {
    enum class Kind { Auth, Cancelled, Incomplete, Timeout, Network, Refused, SignedOut };

    Kind kind = Kind::Network;
    std::string message{};   // Incomplete, Network, Refused
    AuthError auth{};        // Auth
    // Refused: the service said in its reply that it could not process the audio.
    bool service_failed = false;

    static TranscriptionError auth_failed(AuthError error) { return {Kind::Auth, {}, std::move(error)}; }
    static TranscriptionError cancelled() { return {Kind::Cancelled, {}, {}}; }
    static TranscriptionError incomplete(std::string message) { return {Kind::Incomplete, std::move(message), {}}; }
    static TranscriptionError timeout() { return {Kind::Timeout, {}, {}}; }
    static TranscriptionError network(std::string message) { return {Kind::Network, std::move(message), {}}; }
    static TranscriptionError refused(std::string message, bool service_failed = false)
    {
        return {Kind::Refused, std::move(message), {}, service_failed};
    }
    static TranscriptionError signed_out() { return {Kind::SignedOut, {}, {}}; }

    bool operator==(const TranscriptionError&) const = default;
};

using UploadResult = std::expected<TranscriptionOutcome, TranscriptionError>;

// The text the user is shown for a failed upload.
std::string transcription_error_text(const TranscriptionError& error);
// The short name of the failure in log lines: "signed-out" or "auth" for Auth, then
// "cancelled", "incomplete", "timeout", "network", "refused", "signed-out".
std::string_view transcription_error_label(const TranscriptionError& error);

inline constexpr std::string_view kServiceFailedText = ov::user_text(ov::Code::Trx04);
inline constexpr std::string_view kTooLongText = "Recording exceeds the maximum duration";

// Drops leading "-" characters and the white space after them, but only when a
// letter follows: "- Hello" becomes "Hello", "-5 degrees" and "---" stay.
std::string strip_leading_dash(std::string_view text);

// The record for an already cleaned text and the reply's raw members (null when absent).
TranscriptionResult build_transcription_result(std::string cleaned_text, const nlohmann::ordered_json& original,
                                               const nlohmann::ordered_json& ai_mode,
                                               const nlohmann::ordered_json& detected_language);

// The service's reply to an upload: status first, then the body, read as JSON
// whatever its content type (unparsable counts as null). A refusal whose text
// says the audio could not be processed is marked as the service's failure.
UploadResult interpret_reply(std::uint16_t status, std::string_view body);

} // namespace ov::backend
