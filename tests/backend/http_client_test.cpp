#include "backend/errors.hpp"
#include "backend/http.hpp"
#include "support/stand_in_service.hpp"
#include "tls_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ov::backend {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;
using test::StandInService;

std::string failure_kind(const std::string& url, std::chrono::milliseconds timeout = 5s)
{
    HttpClient client;
    auto reply = client.send({.method = HttpMethod::Get, .url = url + "/healthz", .timeout = timeout});
    if (reply)
        return "reply " + std::to_string(reply->status);
    return http_error_kind(reply.error());
}

TEST(HttpClientFailures, LoopbackPeersGiveTheirFailureKinds)
{
    test::SilentServer silent;
    test::SelfSignedTlsServer tls;
    EXPECT_EQ(failure_kind("http://127.0.0.1:" + std::to_string(test::closed_port())), "connect");
    // The library's message names the host: a host whose name speaks of TLS is refused like any other.
    EXPECT_EQ(failure_kind("http://tls-handshake.localhost:" + std::to_string(test::closed_port())), "connect");
    EXPECT_EQ(failure_kind(silent.base_url(), 300ms), "timeout");
    EXPECT_EQ(failure_kind(tls.base_url()), "tls");
}

TEST(HttpClientFailures, MalformedAddressIsReportedWithTheParsersReason)
{
    auto checked = check_url("https://exa mple.com/x");
    ASSERT_FALSE(checked);
    EXPECT_FALSE(checked.error().empty());
    EXPECT_TRUE(check_url("https://example.com//api/users/me"));
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGivenAndReadsTheReply)
{
    StandInService service;
    service.reply("PUT", "/api/users/heard-from",
                  {.status = 201, .body = "caf\xc3\xa9 \xff", .content_type = "text/plain", .headers = {{"X-Trace", "t1"}}});
    HttpClient client;
    auto reply = client.send({.method = HttpMethod::Put,
                              .url = service.base_url() + "/api/users/heard-from",
                              .headers = {{"Content-Type", "application/json"}, {"X-Device-Id", "d1"}},
                              .body = R"({"source":"friend"})"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "caf\xc3\xa9 \xef\xbf\xbd");   // ill-formed byte replaced
    EXPECT_EQ(reply->header("x-trace"), "t1");
    auto seen = service.requests_to("/api/users/heard-from");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, R"({"source":"friend"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("X-Device-Id"), "d1");
}

TEST(HttpClient, BodyIsDecodedByTheCharsetOfItsContentType)
{
    struct Case {
        const char* content_type;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; Charset=\"windows-1252\"", "\x80", "\xe2\x82\xac"},
        {"application/json", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
        {"text/plain; charset=no-such-charset", "ok\xff", "ok\xef\xbf\xbd"},
    };
    StandInService service;
    HttpClient client;
    for (const auto& c : cases) {
        service.reply("GET", "/text", {.status = 200, .body = c.bytes, .content_type = c.content_type});
        auto reply = client.send({.method = HttpMethod::Get, .url = service.base_url() + "/text"});
        ASSERT_TRUE(reply) << c.content_type;
        EXPECT_EQ(reply->body, c.text) << c.content_type;
    }
}

TEST(HttpClient, BodylessPostCarriesNoContentType)
{
    StandInService service;
    service.reply("POST", "/auth/v1/logout", {.status = 204, .body = "", .content_type = "text/plain"});
    HttpClient client;
    auto reply = client.send({.method = HttpMethod::Post, .url = service.base_url() + "/auth/v1/logout?scope=local"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 204);
    auto seen = service.requests_to("/auth/v1/logout");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query_value("scope"), "local");
    EXPECT_EQ(seen[0].header("Content-Type"), "");
}

TEST(HttpClient, CancelledExchangeIsAbandoned)
{
    test::SilentServer silent;
    std::stop_source stop;
    HttpClient client;
    std::jthread canceller([&] { stop.request_stop(); });
    canceller.join();
    auto reply = client.send({.method = HttpMethod::Get, .url = silent.base_url() + "/x", .cancel = stop.get_token()});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Canceled);
}

TEST(HttpClient, AStopDuringTheExchangeEndsItAsCancelled)
{
    test::SilentServer silent;
    std::stop_source stop;
    HttpClient client;
    std::expected<HttpResponse, HttpError> reply;
    std::jthread sender([&] {
        reply = client.send({.method = HttpMethod::Get, .url = silent.base_url() + "/x", .timeout = 60s,
                             .cancel = stop.get_token()});
    });
    stop.request_stop();
    sender.join();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpErrorKind::Canceled);
}

} // namespace
} // namespace ov::backend
