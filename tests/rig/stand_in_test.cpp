#include "support/stand_in_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace ov::test {
namespace {

TEST(RigStandIn, RequestIsRecordedAndAnsweredFromItsScript)
{
    StandInService service;
    // Scripted without a query string, yet it answers the request below that has one: path and
    // query are matched and recorded apart.
    service.reply("POST", "/auth/v1/otp", {.status = 200, .body = R"({"ok":true})"});

    httplib::Client client("127.0.0.1", service.port());
    auto res = client.Post("/auth/v1/otp?create_user=true", {{"apikey", "anon-key"}, {"X-Device-Id", "dev-1"}},
                           R"({"email":"a@example.com"})", "application/json");
    // The result is empty when the transfer itself failed, so this comes before any use of `res`.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"ok":true})");

    auto recorded = service.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/auth/v1/otp");
    EXPECT_EQ(recorded[0].query_value("create_user"), "true");
    // Sent as "apikey" and looked up as "APIKEY": header names compare without regard to case.
    EXPECT_EQ(recorded[0].header("APIKEY"), "anon-key");
    EXPECT_EQ(recorded[0].header("x-device-id"), "dev-1");
    EXPECT_EQ(recorded[0].body, R"({"email":"a@example.com"})");
}

TEST(RigStandIn, UnscriptedPathsAnswer404AndAreStillRecorded)
{
    StandInService service;
    httplib::Client client(service.base_url());
    auto res = client.Delete("/api/users/me");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    ASSERT_TRUE(service.wait_for_requests(1));
    EXPECT_EQ(service.requests_to("/api/users/me").size(), 1u);
}

TEST(RigStandIn, HandlersSeeTheRequestAndCanChangeTheirAnswer)
{
    StandInService service;
    int calls = 0;
    service.on("GET", "/api/ai/usage", [&](const RecordedRequest& req) {
        ++calls;
        if (req.header("Authorization") != "Bearer fresh")
            return ScriptedReply{.status = 401, .body = "{}"};
        return ScriptedReply{.status = 200, .body = R"({"words":12})"};
    });
    httplib::Client client(service.base_url());
    EXPECT_EQ(client.Get("/api/ai/usage", {{"Authorization", "Bearer stale"}})->status, 401);
    EXPECT_EQ(client.Get("/api/ai/usage", {{"Authorization", "Bearer fresh"}})->status, 200);
    // Both requests ran the handler, so the 401 given to the stale token was not kept for the
    // second.
    EXPECT_EQ(calls, 2);
}

} // namespace
} // namespace ov::test
