#include "backend/curl_progress.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ov::backend {

namespace {

bool is_https(std::string_view scheme)
{
    return std::ranges::equal(scheme, std::string_view("https"),
                              [](unsigned char a, unsigned char b) { return std::tolower(a) == b; });
}

} // namespace

ExchangeProgress exchange_progress(CURL* easy)
{
    const char* scheme = nullptr;
    curl_off_t connected_at = 0;
    curl_off_t secured_at = 0;
    long tunnel_status = 0;
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_at);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured_at);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    // A proxy that refused the tunnel never let the handshake start.
    const bool tunnel_refused = tunnel_status != 0 && (tunnel_status < 200 || tunnel_status > 299);
    return {.secure = scheme != nullptr && is_https(scheme),
            .connected = connected_at > 0 && !tunnel_refused,
            .secured = secured_at > 0};
}

} // namespace ov::backend
