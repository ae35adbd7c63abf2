#include "backend/auth_client.hpp"
#include "backend/errors.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace ov::backend {
namespace {

TEST(HttpErrorKind, CurlFailuresMapToTheirKindWords)
{
    struct Case {
        CURLcode code;
        const char* detail;
        const char* kind;
    } cases[] = {
        {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 5000 ms", "timeout"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid", "dns"},
        {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy", "dns"},
        {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9: Connection refused", "connect"},
        {CURLE_COULDNT_CONNECT, "invalid peer certificate: UnknownIssuer", "tls"},
        {CURLE_SEND_ERROR, "SSL_write failed", "tls"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", "tls"},
        {CURLE_SSL_CONNECT_ERROR, "wrong version number", "tls"},
        {CURLE_RECV_ERROR, "Connection reset by peer", "body"},
        {CURLE_PARTIAL_FILE, "transfer closed with 10 bytes remaining", "body"},
        {CURLE_BAD_CONTENT_ENCODING, "Error while processing content unencoding", "decode"},
        {CURLE_URL_MALFORMAT, "URL rejected", "request"},
        {CURLE_TOO_MANY_REDIRECTS, "Maximum redirects followed", "request"},
    };
    for (const auto& c : cases) {
        const HttpError error{.kind = classify_curl_failure(c.code, c.detail), .detail = c.detail};
        EXPECT_EQ(http_error_kind(error), c.kind) << curl_easy_strerror(c.code) << ": " << c.detail;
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
