// Replies of the web service and the authentication service: the body as the
// API client keeps it, a session from an authentication reply, a transcription
// reply, and a preferences download.

#include "app/settings/preferences_document.hpp"
#include "backend/api_client.hpp"
#include "backend/session.hpp"
#include "backend/transcription/result.hpp"
#include "core/json/bounded_parse.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto body = ov::backend::reply_body_value(text);
    (void)ov::backend::session_from_reply(body, 1'800'000'000);
    for (const std::uint16_t status : {200, 401, 413, 500})
        (void)ov::backend::interpret_reply(status, text);
    const auto document = ov::app::settings::downloaded_document(body);
    (void)ov::app::settings::decide_download(document, std::nullopt, [] { return false; });
    (void)ov::app::settings::decide_download(document, "2026-01-01T00:00:00.000Z", [] { return true; });
    return 0;
}
