#include "backend/auth_client.hpp"
#include "backend/errors.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace ov::backend {
namespace {

TEST(HttpErrorKind, CurlFailuresMapToTheirKindWords)
{
    // How far the exchange came decides whether a lost connection was the handshake's.
    constexpr ExchangeProgress none{};
    constexpr ExchangeProgress plain{.secure = false, .connected = true, .secured = false};
    constexpr ExchangeProgress handshaking{.secure = true, .connected = true, .secured = false};
    constexpr ExchangeProgress secured{.secure = true, .connected = true, .secured = true};
    constexpr ExchangeProgress not_reached{.secure = true, .connected = false, .secured = false};
    struct Case {
        CURLcode code;
        ExchangeProgress progress;
        const char* kind;
    } cases[] = {
        {CURLE_OPERATION_TIMEDOUT, none, "timeout"},
        {CURLE_OPERATION_TIMEDOUT, handshaking, "timeout"},
        {CURLE_COULDNT_RESOLVE_HOST, none, "dns"},
        {CURLE_COULDNT_RESOLVE_PROXY, none, "dns"},
        {CURLE_COULDNT_CONNECT, none, "connect"},
        {CURLE_COULDNT_CONNECT, not_reached, "connect"},
        {CURLE_COULDNT_CONNECT, handshaking, "tls"},
        {CURLE_SEND_ERROR, handshaking, "tls"},
        {CURLE_SEND_ERROR, secured, "connect"},
        {CURLE_GOT_NOTHING, plain, "connect"},
        {CURLE_GOT_NOTHING, handshaking, "tls"},
        {CURLE_GOT_NOTHING, secured, "connect"},
        {CURLE_PEER_FAILED_VERIFICATION, handshaking, "tls"},
        {CURLE_SSL_CONNECT_ERROR, handshaking, "tls"},
        {CURLE_RECV_ERROR, secured, "body"},
        {CURLE_PARTIAL_FILE, plain, "body"},
        {CURLE_BAD_CONTENT_ENCODING, plain, "decode"},
        {CURLE_URL_MALFORMAT, none, "request"},
        {CURLE_TOO_MANY_REDIRECTS, plain, "request"},
    };
    for (const auto& c : cases) {
        const HttpError error{.kind = classify_curl_failure(c.code, c.progress)};
        EXPECT_EQ(http_error_kind(error), c.kind)
            << curl_easy_strerror(c.code) << " secure " << c.progress.secure << " connected " << c.progress.connected
            << " secured " << c.progress.secured;
    }
    EXPECT_EQ(http_error_kind({.kind = HttpErrorKind::Status, .detail = "", .status = 502}), "HTTP 502");
}

TEST(ApiErrorText, EachKindShowsItsOwnText)
{
    HttpFailure failure{.headers = {}, .body = Json{{"error", "the server's words"}}, .status = 500};
    EXPECT_EQ(api_error_text(ApiError::http_status(failure)), "HTTP 500");
    EXPECT_EQ(api_error_text(ApiError::signed_out("Your session expired. Please sign in again.")),
              "Your session expired. Please sign in again.");
    EXPECT_EQ(api_error_text(ApiError::transport("Network error: dns")), "Network error: dns");
    EXPECT_EQ(api_error_text(ApiError::canceled()), "canceled");
}

TEST(EdgeProxyBlock, OnlyA403FromTheProxyCounts)
{
    struct Case {
        const char* name;
        std::uint16_t status;
        HeaderList headers;
        Json body;
        bool blocked;
    } cases[] = {
        {"cf- header", 403, {{"cf-ray", "8a1b"}}, nullptr, true},
        {"server header in capitals", 403, {{"server", "Cloudflare"}}, nullptr, true},
        {"non-ASCII server header", 403, {{"server", "cloudflare\xc3\xa9"}}, nullptr, false},
        {"json code 1020", 403, {}, Json{{"code", 1020}}, true},
        {"json code 1020 with 401", 401, {{"cf-ray", "1"}}, Json{{"code", 1020}}, false},
        {"text error code", 403, {}, Json("error code: 1020"), true},
        {"service's own 403", 403, {{"content-type", "application/json"}}, Json{{"error", "Forbidden"}}, false},
        {"body names the proxy", 403, {}, Json{{"message", "Blocked by CloudFlare"}}, true},
        {"other server header ends the walk", 403, {{"server", "nginx"}, {"cf-ray", "1"}}, nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_edge_proxy_block({.headers = c.headers, .body = c.body, .status = c.status}), c.blocked) << c.name;
}

TEST(AuthServiceErrors, ErrorBodiesGiveMessageCodeAndLogText)
{
    struct Case {
        const char* name;
        std::uint16_t status;
        const char* body_text;
        const char* message;
        std::optional<std::string> code;
        const char* log_text;
        bool retryable;
    } cases[] = {
        {"number msg skipped", 403, R"({"msg":7,"error_description":"Token expired","error_code":"otp_expired"})",
         "Token expired", "otp_expired", "HTTP 403 otp_expired", false},
        {"empty 429", 429, "", "HTTP 429", std::nullopt, "HTTP 429", false},
        {"plain-text 502", 502, "Bad gateway", "Bad gateway", std::nullopt, "HTTP 502", true},
        {"numeric code ignored", 400, R"({"error":"invalid_grant","code":400})", "invalid_grant", std::nullopt,
         "HTTP 400", false},
        {"empty msg counts", 400, R"({"msg":"","message":"later"})", "", std::nullopt, "HTTP 400", false},
        {"string code", 400, R"({"error_description":"x","code":"bad"})", "x", "bad", "HTTP 400 bad", false},
    };
    for (const auto& c : cases) {
        Json body = Json::parse(c.body_text, nullptr, false);
        if (body.is_discarded())
            body = nullptr;
        const AuthServiceError error = parse_auth_error(c.status, c.body_text, body);
        EXPECT_EQ(error.message, c.message) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.status, c.status) << c.name;
        EXPECT_EQ(error.retryable, c.retryable) << c.name;
        EXPECT_EQ(auth_service_error_text(error), c.log_text) << c.name;
    }
    EXPECT_EQ(auth_service_error_text({.message = "Network error: connect", .code = {}, .status = {}, .retryable = true}),
              "Network error: connect");
}

} // namespace
} // namespace ov::backend
