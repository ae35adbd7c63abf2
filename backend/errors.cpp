#include "backend/errors.hpp"

#include <algorithm>
#include <cctype>

namespace ov::backend {

namespace {

std::string lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool contains(const std::string& text, std::string_view part)
{
    return text.find(part) != std::string::npos;
}

// A header value with bytes other than visible ASCII and tab counts as empty.
std::string visible_ascii_or_empty(const std::string& value)
{
    const bool visible = std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
    return visible ? value : std::string();
}

bool headers_match(const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        if (name.starts_with("cf-"))
            return true;
        if (name == "server")
            return contains(lower(visible_ascii_or_empty(value)), "cloudflare");
    }
    return false;
}

bool body_matches(const Json& body)
{
    if (body.is_null())
        return false;
    if (body.is_string()) {
        const std::string text = lower(body.get<std::string>());
        return contains(text, "cloudflare") || contains(text, "error code: 1020");
    }
    const std::string text = lower(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    return contains(text, "cloudflare") || contains(text, "\"code\":1020");
}

} // namespace

std::string http_error_kind(const HttpError& error)
{
    switch (error.kind) {
    case HttpErrorKind::Timeout: return "timeout";
    case HttpErrorKind::Dns: return "dns";
    case HttpErrorKind::Tls: return "tls";
    case HttpErrorKind::Connect: return "connect";
    case HttpErrorKind::Status: return "HTTP " + std::to_string(error.status);
    case HttpErrorKind::Body: return "body";
    case HttpErrorKind::Decode: return "decode";
    case HttpErrorKind::Request:
    case HttpErrorKind::Canceled: return "request";
    }
    return "request";
}

std::string api_error_text(const ApiError& error)
{
    switch (error.kind) {
    case ApiError::Kind::SignedOut:
    case ApiError::Kind::Transport: return error.message;
    case ApiError::Kind::HttpStatus: return "HTTP " + std::to_string(error.failure.status);
    case ApiError::Kind::Canceled: return "canceled";
    }
    return error.message;
}

bool is_edge_proxy_block(const HttpFailure& failure)
{
    if (failure.status != 403)
        return false;
    const bool by_headers = headers_match(failure.headers);
    const bool by_body = body_matches(failure.body);
    return by_headers || by_body;
}

} // namespace ov::backend
