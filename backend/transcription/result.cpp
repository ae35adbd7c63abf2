#include "backend/transcription/result.hpp"

#include "backend/json_fields.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ov::backend {

namespace {

using Json = nlohmann::ordered_json;

// How the service words a refusal of audio it could not process, in any case.
constexpr std::string_view kProcessingFailedMarker = "failed to process the audio";

bool says_processing_failed(std::string_view text)
{
    return ov::text::unicode_lower(text).find(kProcessingFailedMarker) != std::string::npos;
}

// One decoded character and where the next begins; ill-formed bytes decode as a negative value.
struct Decoded {
    UChar32 c = 0;
    std::size_t next = 0;
};

Decoded decode_at(std::string_view text, std::size_t at)
{
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    return {c, static_cast<std::size_t>(i)};
}

bool is_space(UChar32 c)
{
    return c >= 0 && ov::text::is_unicode_whitespace(static_cast<char32_t>(c));
}

bool is_letter(UChar32 c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c >= 0xAA && u_isUAlphabetic(c);
}

// Position of the first character at or after `at` that is not white space.
std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size()) {
        const Decoded d = decode_at(text, at);
        if (!is_space(d.c))
            break;
        at = d.next;
    }
    return at;
}

std::optional<std::string> trimmed_if_text(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    std::string text = ov::text::trim_unicode_space(value.get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

const Json& member(const Json& body, const char* name)
{
    static const Json null_value;
    if (!body.is_object())
        return null_value;
    auto it = body.find(name);
    return it == body.end() ? null_value : *it;
}

UploadResult interpret_success(const Json& body)
{
    const auto type = string_member(body, "type");
    if (type == "transcription") {
        std::string text = strip_leading_dash(ov::text::trim_unicode_space(string_member(body, "text").value_or("")));
        if (text.empty())
            return TranscriptionOutcome::no_speech();
        return TranscriptionOutcome::transcribed(build_transcription_result(
            std::move(text), member(body, "originalTranscription"), member(body, "aiMode"), member(body, "detectedLanguage")));
    }
    if (type == "transcription_failed") {
        if (string_member(body, "reason") == "no_speech")
            return TranscriptionOutcome::no_speech();
        auto message = string_member(body, "message");
        if (!message || message->empty())
            return TranscriptionOutcome::service_failed(std::string(kServiceFailedText));
        return TranscriptionOutcome::service_failed(std::move(*message));
    }
    return std::unexpected(TranscriptionError::network(fmt::format("Unexpected response type: {}", type.value_or("undefined"))));
}

} // namespace

std::string transcription_error_text(const TranscriptionError& error)
{
    switch (error.kind) {
    case TranscriptionError::Kind::Auth: return error.auth.message;
    case TranscriptionError::Kind::Cancelled: return "Transcription upload was cancelled";
    case TranscriptionError::Kind::Incomplete: return error.message;
    case TranscriptionError::Kind::Timeout: return "Connection timeout. The transcription service did not respond in time.";
    case TranscriptionError::Kind::Network: return "Network error while uploading audio: " + error.message;
    case TranscriptionError::Kind::Refused: return error.message;
    case TranscriptionError::Kind::SignedOut: return "Your session expired. Please sign in again to retry transcription.";
    }
    return error.message;
}

std::string_view transcription_error_label(const TranscriptionError& error)
{
    switch (error.kind) {
    case TranscriptionError::Kind::Auth:
        return error.auth.kind == AuthError::Kind::SessionExpired ? "signed-out" : "auth";
    case TranscriptionError::Kind::Cancelled: return "cancelled";
    case TranscriptionError::Kind::Incomplete: return "incomplete";
    case TranscriptionError::Kind::Timeout: return "timeout";
    case TranscriptionError::Kind::Network: return "network";
    case TranscriptionError::Kind::Refused: return "refused";
    case TranscriptionError::Kind::SignedOut: return "signed-out";
    }
    return "network";
}

std::string strip_leading_dash(std::string_view text)
{
    const std::size_t dashes = text.find_first_not_of('-');
    if (dashes == 0 || dashes == std::string_view::npos)
        return std::string(text);
    const std::size_t start = skip_space(text, dashes);
    if (start >= text.size() || !is_letter(decode_at(text, start).c))
        return std::string(text);
    return std::string(text.substr(start));
}

TranscriptionResult build_transcription_result(std::string cleaned_text, const Json& original, const Json& ai_mode,
                                               const Json& detected_language)
{
    TranscriptionResult result{.text = std::move(cleaned_text)};
    if (auto text = trimmed_if_text(original))
        result.originalTranscription = strip_leading_dash(*text);
    if (ai_mode.is_string() && ai_mode.get_ref<const std::string&>() == "autoformat")
        result.aiMode = "autoformat";
    result.detectedLanguage = trimmed_if_text(detected_language);
    return result;
}

UploadResult interpret_reply(std::uint16_t status, std::string_view body_text)
{
    const Json value = ov::json::parse<Json>(body_text).value_or(nullptr);
    if (status == 413) {
        std::string text = string_member(value, "error").value_or(std::string(kTooLongText));
        const bool service_failed = says_processing_failed(text);
        return std::unexpected(TranscriptionError::refused(std::move(text), service_failed));
    }
    if (status == 401)
        return std::unexpected(TranscriptionError::signed_out());
    if (status < 200 || status > 299)
        return std::unexpected(
            TranscriptionError::network(string_member(value, "error").value_or(fmt::format("HTTP {}", status))));
    return interpret_success(value);
}

} // namespace ov::backend
