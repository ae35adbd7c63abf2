#include "auth_fixture.hpp"
#include "backend/api_client.hpp"
#include "backend/platform_report.hpp"
#include "core/log/log.hpp"
#include "support/wait.hpp"
#include "tls_server.hpp"

namespace ov::backend {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

class ApiClientTest : public AuthFixture {
protected:
    ApiClient api{service.base_url(), "device-1", http, auth};

    std::expected<ApiResponse, ApiError> get_usage(std::string path = "/api/ai/usage")
    {
        return api.authed_request({.method = HttpMethod::Get, .path = std::move(path), .timeout = 5s});
    }
};

TEST_F(ApiClientTest, RequestCarriesTokenDeviceAndJsonBodyAndNothingElseOfOurs)
{
    service.reply("PUT", "/api/users/heard-from", {.status = 200, .body = R"({"success":true})"});
    service.reply("GET", "/api/ai/usage", {.status = 200, .body = "{}"});
    hold(session_for("u1", kWallStartSecs + 3600, "access-0"));
    ASSERT_TRUE(api.authed_request({.method = HttpMethod::Put, .path = "/api/users/heard-from",
                                    .body = Json{{"source", "friend"}, {"detail", "é"}}}));
    ASSERT_TRUE(api.authed_request({.method = HttpMethod::Get, .path = "/api/ai/usage",
                                    .query = {{"days", "30"}, {"include", "a,b"}}}));
    auth->session_state().take_session();
    ASSERT_TRUE(get_usage());

    auto put = service.requests_to("/api/users/heard-from");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body, R"({"source":"friend","detail":"é"})");
    EXPECT_EQ(put[0].header("Authorization"), "Bearer access-0");
    EXPECT_EQ(put[0].header("X-Device-Id"), "device-1");
    EXPECT_EQ(put[0].header("Content-Type"), "application/json");
    EXPECT_EQ(put[0].header("X-App-Version"), "");
    EXPECT_EQ(put[0].header("X-App-Platform"), "");

    auto gets = service.requests_to("/api/ai/usage");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].target, "/api/ai/usage?days=30&include=a%2Cb");
    EXPECT_EQ(gets[0].header("Content-Type"), "");
    EXPECT_EQ(gets[1].target, "/api/ai/usage");
    EXPECT_EQ(gets[1].header("Authorization"), "");   // signed out: no token at all
}

TEST_F(ApiClientTest, RejectedRequestIsSentAgainOnceAfterARefreshAndAnswersTheResend)
{
    refresh_succeeds();
    service.on("GET", "/api/ai/usage", [](const RecordedRequest& request) {
        if (request.header("Authorization") == "Bearer access-1")
            return ScriptedReply{.status = 200, .body = R"({"success":true,"data":{"words":3}})"};
        return ScriptedReply{.status = 401, .body = R"({"error":"jwt expired"})"};
    });
    hold(session_for("u1", kWallStartSecs + 3600, "access-0"));
    auto reply = get_usage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, Json::parse(R"({"success":true,"data":{"words":3}})"));
    EXPECT_EQ(requests_to("/api/ai/usage"), 2u);
    EXPECT_EQ(requests_to("/auth/v1/token"), 1u);
}

TEST_F(ApiClientTest, RejectedRequestWithARefusedRefreshSignsOutWithoutServerLogout)
{
    service.reply("GET", "/api/ai/usage", {.status = 401, .body = "{}"});
    service.reply("POST", "/auth/v1/token", {.status = 400, .body = R"({"error":"invalid_grant"})"});
    hold(session_for("u1", kWallStartSecs + 3600));
    auto reply = get_usage();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ApiError::Kind::SignedOut);
    EXPECT_EQ(api_error_text(reply.error()), "Your session expired. Please sign in again.");
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_FALSE(store->load_session());
    EXPECT_EQ(requests_to("/api/ai/usage"), 1u);
    EXPECT_EQ(requests_to("/auth/v1/logout"), 0u);
}

TEST_F(ApiClientTest, RejectedRequestWithAnUnavailableRefreshKeepsTheSession)
{
    service.reply("GET", "/api/ai/usage", {.status = 401, .body = R"({"error":"jwt expired"})"});
    service.reply("POST", "/auth/v1/token", {.status = 503, .body = ""});
    hold(session_for("u1", kWallStartSecs + 3600));
    ov::log::Capture capture;
    auto reply = get_usage();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ApiError::Kind::HttpStatus);
    EXPECT_EQ(reply.error().failure.status, 401);
    EXPECT_TRUE(auth->session_state().has_session());
    EXPECT_TRUE(store->load_session());
    EXPECT_EQ(requests_to("/api/ai/usage"), 1u);
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn,
                                 "Request rejected (HTTP 401) and session refresh failed; not retried [E-AUTH-16]"));
}

TEST_F(ApiClientTest, SecondRejectionEndsTheSignInWithTheServicesSentence)
{
    refresh_succeeds();
    service.on("GET", "/api/ai/usage", [](const RecordedRequest& request) {
        const bool renewed = request.header("Authorization") == "Bearer access-1";
        return ScriptedReply{.status = 401, .body = renewed ? R"({"error":"Account disabled."})" : R"({"error":""})"};
    });
    service.reply("POST", "/auth/v1/logout", {.status = 204, .body = ""});
    hold(session_for("u1", kWallStartSecs + 3600));
    auto reply = get_usage();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ApiError::Kind::SignedOut);
    EXPECT_EQ(reply.error().message, "Account disabled.");
    EXPECT_EQ(requests_to("/api/ai/usage"), 2u);
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_TRUE(service.wait_for_requests(4));   // the background logout arrives
}

TEST_F(ApiClientTest, RepliesKeepTheirBodiesAsJsonValues)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool ok;
        Json body;
    } cases[] = {
        {"empty 2xx", {.status = 200, .body = "", .content_type = "text/plain"}, true, Json("")},
        {"text 2xx", {.status = 200, .body = "fine", .content_type = "text/plain"}, true, Json("fine")},
        {"json 500", {.status = 500, .body = R"({"error":"x"})"}, false, Json{{"error", "x"}}},
        {"403 without refresh", {.status = 403, .body = "denied", .content_type = "text/plain"}, false, Json("denied")},
    };
    hold(session_for("u1", kWallStartSecs + 3600));
    for (const auto& c : cases) {
        service.reply("GET", "/api/ai/usage", c.reply);
        const auto before = requests_to("/api/ai/usage");
        auto reply = get_usage();
        ASSERT_EQ(reply.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? reply->body : reply.error().failure.body, c.body) << c.name;
        EXPECT_EQ(requests_to("/api/ai/usage"), before + 1) << c.name;   // never sent twice
    }
    EXPECT_EQ(requests_to("/auth/v1/token"), 0u);
}

TEST_F(ApiClientTest, AddressesAreJoinedAsGivenAndABadOneSendsNothing)
{
    service.reply("GET", "//api/ai/usage", {.status = 200, .body = "{}"});
    ApiClient slash(service.base_url() + "/", std::nullopt, http, auth);
    ASSERT_TRUE(slash.authed_request({.method = HttpMethod::Get, .path = "/api/ai/usage"}));
    EXPECT_EQ(service.requests().back().target, "//api/ai/usage");

    ApiClient broken("https://exa mple.com", std::nullopt, http, auth);
    auto reply = broken.authed_request({.method = HttpMethod::Get, .path = "/api/ai/usage"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ApiError::Kind::Transport);
    EXPECT_TRUE(reply.error().message.starts_with("Invalid backend URL: ")) << reply.error().message;
}

TEST_F(ApiClientTest, TransportFailuresAndCancellationHaveTheirOwnKinds)
{
    test::SilentServer silent;
    ApiClient quiet(silent.base_url(), std::nullopt, http, auth);
    auto timed_out = quiet.authed_request({.method = HttpMethod::Get, .path = "/api/ai/usage", .timeout = 300ms});
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(api_error_text(timed_out.error()), "Network error: timeout");

    std::stop_source stop;
    stop.request_stop();
    auto cancelled = quiet.authed_request({.method = HttpMethod::Get, .path = "/api/ai/usage", .cancel = stop.get_token()});
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, ApiError::Kind::Canceled);
    EXPECT_EQ(api_error_text(cancelled.error()), "canceled");
}

TEST_F(ApiClientTest, PlatformReportSendsOneBodyAndLogsAFailure)
{
    hold(session_for("u1", kWallStartSecs + 3600));
    service.reply("POST", "/api/users/platform", {.status = 200, .body = "{}"});
    report_platform(api, true, "1.2.3");
    ASSERT_EQ(requests_to("/api/users/platform"), 1u);
    EXPECT_EQ(service.requests_to("/api/users/platform")[0].body,
              R"({"platform":"linux-wayland","app_version":"1.2.3"})");

    struct Case {
        ScriptedReply reply;
        const char* logged;
    } cases[] = {
        {{.status = 503, .body = ""}, "Usage check-in failed (HTTP 503) [E-NET-04]"},
        {{.status = 401, .body = "{}"}, "Usage check-in failed (signed out) [E-NET-04]"},
    };
    service.reply("POST", "/auth/v1/token", {.status = 400, .body = "{}"});
    for (const auto& c : cases) {
        service.reply("POST", "/api/users/platform", c.reply);
        ov::log::Capture capture;
        report_platform(api, false, "1.2.3");
        EXPECT_TRUE(capture.contains(ov::log::Level::Warn, c.logged)) << c.logged;
    }
    const auto sent = requests_to("/api/users/platform");
    report_platform(api, false, "1.2.3"); // signed out by the refused refresh: nothing sent
    EXPECT_EQ(requests_to("/api/users/platform"), sent);
}

} // namespace
} // namespace ov::backend
