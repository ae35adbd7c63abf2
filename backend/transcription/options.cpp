#include "backend/transcription/options.hpp"

#include "backend/config.hpp"

#include <fmt/format.h>

namespace ov::backend {

namespace {

std::string_view engine_name(MagicFormatter::Mode mode)
{
    return mode == MagicFormatter::Mode::Classic ? "classic" : "standard";
}

std::string joined(const std::vector<std::string>& texts)
{
    return fmt::format("{}", fmt::join(texts, ","));
}

} // namespace

QueryPairs upload_query(const TranscriptionOptions& options)
{
    const auto mode = options.formatter.mode;
    QueryPairs pairs;
    pairs.emplace_back("magicFormatter", mode == MagicFormatter::Mode::Off ? "0" : "1");
    pairs.emplace_back("sampleRate", std::to_string(options.sample_rate));
    if (options.language && !options.language->empty())
        pairs.emplace_back("language", *options.language);
    if (!options.spelling.empty())
        pairs.emplace_back("spelling", joined(options.spelling));
    if (mode != MagicFormatter::Mode::Off)
        pairs.emplace_back("formatterEngine", std::string(engine_name(mode)));
    if (mode == MagicFormatter::Mode::Classic && options.formatter.instructions)
        pairs.emplace_back("formatterInstructions", *options.formatter.instructions);
    return pairs;
}

std::expected<std::string, std::string> upload_url(std::string_view api_base, const TranscriptionOptions& options)
{
    std::string address = trim_trailing_slashes(api_base) + std::string(kTranscribePath);
    if (auto valid = check_url(address); !valid)
        return std::unexpected("Invalid backend URL: " + valid.error());
    return with_query(std::move(address), upload_query(options));
}

HeaderList upload_headers(const std::string& access_token, const UploadIdentity& identity,
                          const std::optional<std::string>& ticket)
{
    HeaderList headers{
        {"Authorization", "Bearer " + access_token},
        {"Content-Type", "application/octet-stream"},
        {"X-App-Version", "desktop/" + identity.app_version},
        {"X-App-Platform", "desktop"},
    };
    if (ticket)
        headers.emplace_back("X-Transcribe-Ticket", *ticket);
    if (identity.device_id)
        headers.emplace_back("X-Device-Id", *identity.device_id);
    return headers;
}

} // namespace ov::backend
