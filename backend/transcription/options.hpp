#pragma once

// The per-upload choices and the upload request they make: address, query and headers.

#include "backend/form.hpp"
#include "backend/http.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ov::backend {

struct MagicFormatter {
    enum class Mode { Off, Standard, Classic };
    Mode mode = Mode::Off;
    std::optional<std::string> instructions{};   // Classic only; an empty text is still sent

    bool operator==(const MagicFormatter&) const = default;
};

struct TranscriptionOptions {
    std::vector<std::string> spelling{};   // spelling preferences, in the order given
    std::optional<std::string> language{}; // "auto" or a language code; empty means none
    MagicFormatter formatter{};
    std::uint32_t sample_rate = 16000;

    bool operator==(const TranscriptionOptions&) const = default;
};

inline constexpr std::string_view kTranscribePath = "/api/ai/transcribe";
inline constexpr std::string_view kTicketPath = "/api/ai/transcribe/ticket";

// The query pairs of an upload, in the order the service expects them.
QueryPairs upload_query(const TranscriptionOptions& options);

// The base without its trailing "/" characters, the upload path and the query;
// "Invalid backend URL: ..." when the address does not parse.
std::expected<std::string, std::string> upload_url(std::string_view api_base, const TranscriptionOptions& options);

// Who is uploading: sent with every upload.
struct UploadIdentity {
    std::string app_version{};
    std::optional<std::string> device_id{};
};

// The upload headers in their order; the ticket only when one is at hand.
HeaderList upload_headers(const std::string& access_token, const UploadIdentity& identity,
                          const std::optional<std::string>& ticket);

} // namespace ov::backend
