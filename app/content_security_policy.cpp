/*
 * Assembles the pages' Content-Security-Policy and reduces URLs to their origins with curl's URL
 * parser. A web service base that yields no origin is left out, and connect-src then lists only
 * 'self' and the command channel's origins.
 */
#include "app/content_security_policy.hpp"

#include "core/base/owned.hpp"

#include <curl/curl.h>

namespace orvane::app {

namespace {

constexpr std::string_view kPolicyStart =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; frame-src 'self'; font-src 'self' data:; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; connect-src ";

using Url = ov::Owned<CURLU, curl_url_cleanup>;

std::optional<std::string> part(CURLU* url, CURLUPart which)
{
    char* text = nullptr;
    // curl allocates the text and curl_free has to release it, which the owner below does after
    // the copy is made. A part the URL lacks comes back as an error code, hence nullopt.
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    ov::Owned<char, curl_free> owned(text);
    return std::string(owned.get());
}

} // namespace

std::optional<std::string> url_origin(std::string_view text)
{
    Url url(curl_url());
    // A string_view need not end in a null character, so curl gets a temporary string that does.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    auto host = part(url.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    // Without CURLU_DEFAULT_PORT curl gives the port only when the URL names one; drop it when it is the default.
    std::string origin = *scheme + "://" + *host;
    if (auto port = part(url.get(), CURLUPART_PORT)) {
        // The default depends on the scheme: https with 443 loses its port, but http with 443
        // keeps ":443".
        const bool is_default = (*scheme == "https" && *port == "443") || (*scheme == "http" && *port == "80");
        if (!is_default)
            origin += ":" + *port;
    }
    return origin;
}

std::string content_security_policy(std::span<const std::string> command_channel_origins,
                                    std::string_view web_service_base)
{
    std::string policy(kPolicyStart);
    // The fixed start ends in "connect-src " with its space, so each later source brings its own
    // leading one. The channel's origins are appended as they stand and must already be in origin
    // form.
    policy += "'self'";
    for (const auto& origin : command_channel_origins)
        policy += " " + origin;
    if (auto origin = url_origin(web_service_base))
        policy += " " + *origin;
    return policy;
}

} // namespace orvane::app
