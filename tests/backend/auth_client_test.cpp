#include "auth_fixture.hpp"
#include "core/log/log.hpp"
#include "support/wait.hpp"
#include "tls_server.hpp"

#include <thread>

namespace ov::backend {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

using AuthClientTest = AuthFixture;

constexpr const char* kVerifiedReply =
    R"({"access_token":"at-1","token_type":"bearer","expires_in":3600,"refresh_token":"rt-1",)"
    R"("user":{"id":"u1","email":"ada@example.com","created_at":"2026-01-01","updated_at":"2026-01-02"}})";

TEST_F(AuthClientTest, CodeRequestSendsTheNormalisedAddressWithTheServiceKey)
{
    service.reply("POST", "/auth/v1/otp", {.status = 200, .body = "{}"});
    ASSERT_TRUE(auth->request_sign_in_code(" \t\u2003Ada.Lovelace@Example.COM\n"));
    ASSERT_TRUE(auth->request_sign_in_code("\u00c9MILE@\u0130stanbul.example"));

    auto seen = service.requests_to("/auth/v1/otp");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"email":"ada.lovelace@example.com","data":{},"create_user":true,)"
                            R"("gotrue_meta_security":{"captcha_token":null},"code_challenge":null,"code_challenge_method":null})");
    EXPECT_EQ(seen[0].header("apikey"), "anon-key");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer anon-key");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].target, "/auth/v1/otp");   // the trailing slashes of the base are gone
    EXPECT_TRUE(seen[1].body.starts_with("{\"email\":\"\u00e9mile@i\u0307stanbul.example\""));   // full lower-casing
}

TEST_F(AuthClientTest, VerificationSendsTheCodeUnchangedAndHoldsAndSavesTheSession)
{
    service.reply("POST", "/auth/v1/verify", {.status = 200, .body = kVerifiedReply});
    ov::log::Capture capture;
    auto user = auth->verify_sign_in_code(" ADA@example.com ", " 123456");
    ASSERT_TRUE(user);
    EXPECT_EQ(*user, (User{"u1", "ada@example.com", "2026-01-01", "2026-01-02"}));

    auto seen = service.requests_to("/auth/v1/verify");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body,
              R"({"email":"ada@example.com","token":" 123456","type":"email","gotrue_meta_security":{"captcha_token":null}})");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer anon-key");
    EXPECT_EQ(auth->session_state().current_access_token(), "at-1");
    EXPECT_EQ(auth->session_state().session_expiry_snapshot()->expires_at, kWallStartSecs + 3600);
    EXPECT_EQ(store->load_session(), auth->session_state().session_expiry_snapshot());
    for (const auto& record : capture.records())
        for (const char* secret : {"ada@example.com", "123456", "at-1", "rt-1", "anon-key"})
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
}

TEST_F(AuthClientTest, FailedSignInStepsStoreNothingAndGiveThePageText)
{
    struct Case {
        const char* name;
        ScriptedReply reply;
        const char* text;
        const char* logged;
    } cases[] = {
        {"refused code", {.status = 403, .body = R"({"code":403,"error_code":"otp_expired","msg":"Token has expired or is invalid"})"},
         "Token has expired or is invalid", "Sign-in code verification failed (HTTP 403 otp_expired) [E-AUTH-04]"},
        {"no session in a 2xx", {.status = 200, .body = "not json"}, "Sign-in failed. Please try again.",
         "Sign-in code verification returned no session [E-AUTH-04]"},
        {"plain-text error", {.status = 500, .body = "upstream down", .content_type = "text/plain"}, "upstream down",
         "Sign-in code verification failed (HTTP 500) [E-AUTH-04]"},
    };
    for (const auto& c : cases) {
        service.reply("POST", "/auth/v1/verify", c.reply);
        ov::log::Capture capture;
        auto user = auth->verify_sign_in_code("ada@example.com", "000000");
        ASSERT_FALSE(user) << c.name;
        EXPECT_EQ(user.error(), c.text) << c.name;
        EXPECT_TRUE(capture.contains(ov::log::Level::Error, c.logged)) << c.name;
        EXPECT_FALSE(auth->session_state().has_session()) << c.name;
        EXPECT_EQ(store->saves(), 0) << c.name;
    }
}

TEST_F(AuthClientTest, CodeRequestWithoutAServiceGivesTheNetworkText)
{
    auto sent = offline_client()->request_sign_in_code("ada@example.com");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Network error: connect");
}

TEST_F(AuthClientTest, AlwaysUnavailableRefreshFollowsTheBackOffScheduleAndKeepsTheSession)
{
    std::vector<std::int64_t> attempts;
    std::mutex mutex;
    service.on("POST", "/auth/v1/token", [&](const RecordedRequest&) {
        std::lock_guard lock(mutex);
        attempts.push_back(virtual_ms.load());
        return ScriptedReply{.status = 503, .body = ""};
    });
    hold(session_for("u1", kWallStartSecs + 3600));
    ov::log::Capture capture;

    auto result = auth->fresh_access_token(kForceRefresh);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (AuthError{AuthError::Kind::Failed, "HTTP 503"}));
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 200, 600, 1400, 3000, 6200, 12600, 25400}));
    EXPECT_TRUE(auth->session_state().has_session());
    EXPECT_TRUE(store->load_session());
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Session refresh failed (HTTP 503) [E-AUTH-01]"));
}

TEST_F(AuthClientTest, OnlyARefusedRefreshTokenEndsTheSignIn)
{
    struct Case {
        int status;
        const char* body;
        std::size_t attempts;
        AuthError::Kind kind;
    } cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})", 1, AuthError::Kind::SessionExpired},
        {401, "{}", 1, AuthError::Kind::SessionExpired},
        {403, "{}", 1, AuthError::Kind::SessionExpired},
        {500, "{}", 8, AuthError::Kind::Failed},
        {502, "{}", 8, AuthError::Kind::Failed},
        {408, "", 8, AuthError::Kind::Failed},
        {429, "", 8, AuthError::Kind::Failed},
        {404, "{}", 1, AuthError::Kind::Failed},
        {200, R"({"access_token":"","refresh_token":"r","user":{"id":"u1"}})", 1, AuthError::Kind::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::atomic<std::size_t> count{0};
        service.on("POST", "/auth/v1/token", [&](const RecordedRequest&) {
            ++count;
            return ScriptedReply{.status = c.status, .body = c.body};
        });
        virtual_ms = 0;
        hold(session_for("u1", kWallStartSecs + 10));
        auto result = auth->fresh_access_token(330);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_FALSE(result.error().no_reply) << "the service answered";
        EXPECT_EQ(count.load(), c.attempts);
        const bool ended = c.kind == AuthError::Kind::SessionExpired;
        if (ended) {
            EXPECT_EQ(result.error().message, "Your session expired. Please sign in again.");
        }
        EXPECT_EQ(auth->session_state().has_session(), !ended);
        EXPECT_EQ(store->load_session().has_value(), !ended);
    }
    // A refused refresh token has no session left to end on the server.
    EXPECT_EQ(requests_to("/auth/v1/logout"), 0u);
}

TEST_F(AuthClientTest, ConcurrentCallersCauseOneRefreshAndAllGetTheNewSession)
{
    constexpr int kCallers = 4;
    service.on("POST", "/auth/v1/token", [this](const RecordedRequest&) {
        // Answer only once every caller is queued on the refresh lock.
        test::wait_until([&] { return auth->refresh_lock().queued() >= kCallers; });
        ++refreshes;
        return ScriptedReply{.status = 200, .body = R"({"access_token":"access-new","refresh_token":"refresh-new",)"
                                                    R"("expires_in":3600,"user":{"id":"u1"}})"};
    });
    hold(session_for("u1", kWallStartSecs + 10));
    std::vector<std::optional<Session>> seen(kCallers);
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                if (auto fresh = auth->fresh_access_token(330))
                    seen[i] = **fresh;
            });
    }
    EXPECT_EQ(requests_to("/auth/v1/token"), 1u);
    for (const auto& session : seen) {
        ASSERT_TRUE(session);
        EXPECT_EQ(session->access_token, "access-new");
    }
}

TEST_F(AuthClientTest, MarginIsAtLeastNinetySecondsAndForcedCallsAlwaysRefresh)
{
    refresh_succeeds();
    hold(session_for("u1", kWallStartSecs + 91));
    EXPECT_EQ((*auth->fresh_access_token(60))->access_token, "access-0");
    hold(session_for("u1", kWallStartSecs + 90));
    EXPECT_EQ((*auth->fresh_access_token(60))->access_token, "access-1");
    EXPECT_EQ((*auth->fresh_access_token(kForceRefresh))->access_token, "access-2");
    EXPECT_EQ(refreshes.load(), 2);

    auth->session_state().take_session();
    auto none = auth->fresh_access_token(kForceRefresh);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(refreshes.load(), 2);
}

TEST_F(AuthClientTest, EnsureFreshSessionWithAnEmptyTokenEndsTheSignIn)
{
    hold(session_for("u1", kWallStartSecs + 3600, ""));
    auto token = auth->ensure_fresh_session();
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), (AuthError{AuthError::Kind::SessionExpired, "Your session expired. Please sign in again."}));
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_FALSE(store->load_session());
}

TEST_F(AuthClientTest, SignOutAfterExpiryLeavesAStoredSignInAloneWhenNoneIsHeld)
{
    store->save_session(session_for("u1", kWallStartSecs + 3600));   // saved, not yet restored into memory
    EXPECT_EQ(auth->sign_out_remote(), (AuthError{AuthError::Kind::SessionExpired, "Your session expired. Please sign in again."}));
    EXPECT_TRUE(store->load_session());
    EXPECT_EQ(requests_to("/auth/v1/logout"), 0u);
}

TEST_F(AuthClientTest, UsersSignOutLeavesAStoredSignInAloneWhenNoneIsHeld)
{
    store->save_session(session_for("u1", kWallStartSecs + 3600));   // saved, not yet restored into memory
    const int saves = store->saves();
    EXPECT_TRUE(auth->sign_out());
    EXPECT_EQ(store->saves(), saves);
    EXPECT_TRUE(store->load_session());
    EXPECT_EQ(requests_to("/auth/v1/logout"), 0u);
}

TEST_F(AuthClientTest, SignOutAfterExpiryClearsTheHeldSessionAndTellsTheServerInTheBackground)
{
    service.reply("POST", "/auth/v1/logout", {.status = 500, .body = "{}"});
    hold(session_for("u1", kWallStartSecs + 3600, "access-old"));
    ov::log::Capture capture;
    EXPECT_EQ(auth->sign_out_remote("Bye.").message, "Bye.");
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_FALSE(store->load_session());
    ASSERT_TRUE(test::wait_until([&] {
        return capture.contains(ov::log::Level::Warn, "Server sign-out after session expiry failed (HTTP 500) [E-AUTH-02]");
    }));
    auto seen = service.requests_to("/auth/v1/logout");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/auth/v1/logout?scope=local");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-old");
    EXPECT_EQ(seen[0].header("apikey"), "anon-key");
}

TEST_F(AuthClientTest, UsersSignOutIsLocalWhateverTheServerSays)
{
    struct Case {
        const char* name;
        int status;
        bool ok;
    } cases[] = {{"accepted", 204, true}, {"token already invalid", 401, true}, {"gone", 404, true}, {"server error", 500, false}};
    for (const auto& c : cases) {
        service.reply("POST", "/auth/v1/logout", {.status = c.status, .body = ""});
        hold(session_for("u1", kWallStartSecs + 3600));
        auto result = auth->sign_out();
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        EXPECT_FALSE(auth->session_state().has_session()) << c.name;
        EXPECT_FALSE(store->load_session()) << c.name;
    }
    const auto before = requests_to("/auth/v1/logout");
    EXPECT_TRUE(auth->sign_out());   // signed out already: nothing sent
    EXPECT_EQ(requests_to("/auth/v1/logout"), before);
}

TEST_F(AuthClientTest, SignOutOfANearlyExpiredSessionLogsOutWithARenewedToken)
{
    refresh_succeeds();
    service.reply("POST", "/auth/v1/logout", {.status = 204, .body = ""});
    hold(session_for("u1", kWallStartSecs + 90));
    ASSERT_TRUE(auth->sign_out());
    auto seen = service.requests_to("/auth/v1/logout");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer access-1");
    EXPECT_FALSE(auth->session_state().has_session());   // the renewed session is not kept
    EXPECT_FALSE(store->load_session());
}

TEST_F(AuthClientTest, SignOutWithoutAServiceFailsButSignsOutLocally)
{
    auto auth = offline_client();
    auth->session_state().set_session(Session{"a", "r", std::numeric_limits<std::int64_t>::max(), User{"u", "", "", ""}});
    ov::log::Capture capture;
    auto result = auth->sign_out();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Network error: connect");
    EXPECT_TRUE(capture.contains(ov::log::Level::Error, "Sign-out failed (Network error: connect) [E-AUTH-05]"));
    EXPECT_FALSE(auth->session_state().has_session());
}

TEST_F(AuthClientTest, RefreshLoopRenewsASessionWithoutExpiryAtOnce)
{
    refresh_succeeds();
    hold(session_for("u1", 0));
    auth->start_refresh_loop();
    auth->start_refresh_loop();   // replaces the first loop
    ASSERT_TRUE(test::wait_until([&] { return auth->session_state().current_access_token() != "access-0"; }));
    auth->stop_refresh_loop();
    EXPECT_EQ(refreshes.load(), 1);   // the second loop found the renewed session fresh
}

TEST_F(AuthClientTest, RefreshLoopRenewsOnlyWithLessThanTwoMinutesLeft)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t expires_at;
        std::int64_t ms_past_start;
        bool renewed;
    } cases[] = {
        {kWallStartSecs + 120, 0, false},   // exactly 120 000 ms left
        {kWallStartSecs + 120, 1, true},
        {kMax, 0, false},                   // the sums saturate instead of overflowing
        {kMin, 0, true},
    };
    refresh_succeeds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expires_at);
        virtual_ms = c.ms_past_start;
        const Session session = session_for("u1", c.expires_at);
        // A tick that renews hands the renewal on: it is waited for too.
        ASSERT_TRUE(one_refresh_tick(session, c.renewed));
        EXPECT_EQ(auth->session_state().session_expiry_snapshot() != session, c.renewed);
    }
}

// A tick that finds the session fresh looks at it on the loop's own thread and
// wakes no other; a renewal, which waits on the service, runs on the blocking pool.
TEST_F(AuthClientTest, ARefreshTickWakesTheBlockingPoolOnlyToRenew)
{
    struct Case {
        const char* name;
        std::int64_t expires_at;
        bool renewed;
    } cases[] = {
        {"an hour left", kWallStartSecs + 3600, false},
        {"a minute left", kWallStartSecs + 60, true},
    };
    refresh_succeeds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = session_for("u1", c.expires_at);
        const int off_before = wall_reads_off_workers.load();
        const int refreshes_before = refreshes.load();
        ASSERT_TRUE(one_refresh_tick(session, c.renewed));
        EXPECT_EQ(refreshes.load() - refreshes_before, c.renewed ? 1 : 0);
        EXPECT_EQ(wall_reads_off_workers.load() > off_before, c.renewed);
    }
}

TEST_F(AuthClientTest, ForcedRefreshOfTheLatestPossibleExpiryDoesNotOverflow)
{
    refresh_succeeds();
    hold(session_for("u1", std::numeric_limits<std::int64_t>::max()));
    EXPECT_EQ((*auth->fresh_access_token(1000))->access_token, "access-0");
    EXPECT_EQ((*auth->fresh_access_token(kForceRefresh))->access_token, "access-1");
}

TEST_F(AuthClientTest, DroppingTheClientEndsItsRefreshLoop)
{
    refresh_succeeds();
    hold(session_for("u1", kWallStartSecs + 3600));
    auth->start_refresh_loop();
    std::weak_ptr<AuthClient> weak = auth;
    auth.reset();
    // A tick under way keeps the client until it ends; the loop keeps nothing after.
    EXPECT_TRUE(test::wait_until([&] { return weak.expired(); }));
}

} // namespace
} // namespace ov::backend
