// The transcription ticket: when it is sent, when it is renewed, and how fetches behave.

#include "support/wait.hpp"
#include "core/json/bounded_parse.hpp"
#include "support/deep_json.hpp"
#include "upload_fixture.hpp"

#include <future>

#include <thread>

namespace ov::backend {
namespace {

using namespace std::chrono_literals;

class TicketCacheTest : public UploadFixture {};

TEST_F(TicketCacheTest, TicketIsSentWhileAMinuteRemains)
{
    const struct {
        std::int64_t left;
        bool usable;
    } cases[] = {{60'000, true}, {59'999, false}, {3'600'000, true}, {-5, false}};
    for (const auto& c : cases) {
        ticket_expires_in(c.left);
        auto tickets = make_tickets();
        tickets->fetch_transcribe_ticket();
        EXPECT_EQ(tickets->cached_ticket(kNowMs).has_value(), c.usable) << c.left;
    }
}

TEST_F(TicketCacheTest, TicketIsRenewedOnceFewerThanFiveMinutesRemain)
{
    const struct {
        std::int64_t left;
        std::size_t requests;
    } cases[] = {{300'000, 1}, {299'999, 2}};
    for (const auto& c : cases) {
        const auto before = requests_to(kTicketPath);
        ticket_expires_in(c.left);
        auto tickets = make_tickets();
        tickets->fetch_transcribe_ticket();
        tickets->fetch_transcribe_ticket();
        EXPECT_EQ(requests_to(kTicketPath) - before, c.requests) << c.left;
    }
}

TEST_F(TicketCacheTest, RequestCarriesTheTokenAndDeviceAndNoBody)
{
    ticket_expires_in(600'000);
    make_tickets()->fetch_transcribe_ticket();
    const auto requests = service.requests_to(std::string(kTicketPath));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().header("Authorization"), "Bearer access-user-1");
    EXPECT_EQ(requests.front().header("X-Device-Id"), "device-7");
    EXPECT_EQ(requests.front().body, "");
}

TEST_F(TicketCacheTest, TicketOfAnotherUserIsNotSentAndIsFetchedAnew)
{
    ticket_expires_in(600'000, "for-user-1");
    auto tickets = make_tickets();
    tickets->fetch_transcribe_ticket();
    sign_in("user-2");
    EXPECT_FALSE(tickets->cached_ticket(kNowMs));
    ticket_expires_in(600'000, "for-user-2");
    tickets->fetch_transcribe_ticket();
    EXPECT_EQ(tickets->cached_ticket(kNowMs), "for-user-2");
    EXPECT_EQ(tickets->entry()->owner, "user-2");
}

TEST_F(TicketCacheTest, NobodySignedInSendsAndLogsNothing)
{
    (void)auth->session_state().take_session();
    auto tickets = make_tickets();
    tickets->fetch_transcribe_ticket();
    EXPECT_EQ(requests_to(kTicketPath), 0u);
    EXPECT_EQ(logged(log::Level::Warn, "pre-authorisation"), 0u);
}

TEST_F(TicketCacheTest, RepliesAreStoredOnlyWhenWellFormed)
{
    const struct {
        test::ScriptedReply reply;
        std::optional<CachedTicket> stored;
        std::string warning;
    } cases[] = {
        {{.body = R"({"ticket":"","expiresAt":1900000600000,"other":true})"}, CachedTicket{"", "user-1", 1'900'000'600'000}, ""},
        {{.body = R"({"ticket":"t","expiresAt":1900000600000.9})"}, CachedTicket{"t", "user-1", 1'900'000'600'000}, ""},
        {{.body = R"({"ticket":"t","expiresAt":1e300})"}, CachedTicket{"t", "user-1", INT64_MAX}, ""},
        {{.body = "{\"ticket\":\"t\",\"expiresAt\":1900000600000}  \n"}, CachedTicket{"t", "user-1", 1'900'000'600'000}, ""},
        {{.body = R"({"ticket":"t","expiresAt":"1900000600000"})"}, std::nullopt,
         "Transcription pre-authorisation failed (Malformed ticket response) [E-NET-01]"},
        {{.body = R"({"ticket":"t","expiresAt":1900000600000} trailing)"}, std::nullopt,
         "Transcription pre-authorisation failed (decode) [E-NET-01]"},
        {{.status = 401, .body = R"({"error":"no"})"}, std::nullopt,
         "Transcription pre-authorisation refused (HTTP 401) [E-NET-02]"},
    };
    for (const auto& c : cases) {
        service.reply("POST", std::string(kTicketPath), c.reply);
        auto tickets = make_tickets();
        tickets->fetch_transcribe_ticket();
        EXPECT_EQ(tickets->entry(), c.stored) << c.reply.body;
        if (!c.warning.empty()) {
            EXPECT_EQ(logged(log::Level::Warn, c.warning), 1u) << c.warning;
        }
    }
    EXPECT_TRUE(auth->session_state().has_session()) << "a refused ticket does not end the sign-in";
}

TEST_F(TicketCacheTest, ReplyNestedPastTheLimitIsNotDecoded)
{
    const auto reply = [](std::size_t depth) {
        return R"({"ticket":"t","expiresAt":1900000600000,"x":)" + test::nested_arrays(depth - 1) + "}";
    };
    const struct {
        std::size_t depth;
        bool stored;
    } cases[] = {{json::kMaxDepth, true}, {json::kMaxDepth + 1, false}, {60'000, false}};
    for (const auto& c : cases) {
        service.reply("POST", std::string(kTicketPath), {.body = reply(c.depth)});
        auto tickets = make_tickets();
        tickets->fetch_transcribe_ticket();
        EXPECT_EQ(tickets->entry().has_value(), c.stored) << c.depth;
    }
    EXPECT_EQ(logged(log::Level::Warn, "Transcription pre-authorisation failed (decode) [E-NET-01]"), 2u);
}

TEST_F(TicketCacheTest, ConcurrentFetchesSendOneRequest)
{
    // The first fetch is held in the service until every caller has started.
    service.on("POST", std::string(kTicketPath), [&](const test::RecordedRequest&) {
        gate.wait();
        return test::ScriptedReply{.body = nlohmann::json{{"ticket", "shared"}, {"expiresAt", kNowMs + 600'000}}.dump()};
    });
    auto tickets = make_tickets(30s);
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] { tickets->fetch_transcribe_ticket(); });
    ASSERT_TRUE(test::wait_until([&] { return requests_to(kTicketPath) == 1; }));
    gate.open();
    callers.clear();
    EXPECT_EQ(requests_to(kTicketPath), 1u);
    EXPECT_EQ(tickets->cached_ticket(kNowMs), "shared");
}

TEST_F(TicketCacheTest, FetchGivesUpAtItsLimit)
{
    service.on("POST", std::string(kTicketPath), [&](const test::RecordedRequest&) {
        gate.wait();
        return test::ScriptedReply{.body = nlohmann::json{{"ticket", "late"}, {"expiresAt", kNowMs + 600'000}}.dump()};
    });
    auto tickets = make_tickets(100ms);
    tickets->fetch_transcribe_ticket();
    EXPECT_FALSE(tickets->entry());
    EXPECT_EQ(logged(log::Level::Warn, "Transcription pre-authorisation failed (timed out) [E-NET-01]"), 1u);

    // An upload that stops waiting drops its fetch without a word.
    auto patient = make_tickets(30s);
    patient->fetch_transcribe_ticket({}, std::chrono::steady_clock::now() + 100ms);
    EXPECT_EQ(logged(log::Level::Warn, "timed out"), 1u);
    gate.open();
}

TEST_F(TicketCacheTest, TheLimitCoversTheSessionStepToo)
{
    // The session must be renewed before the fetch, and the renewal hangs.
    auth->session_state().set_session(Session{"access-1", "refresh-1", unix_millis_now() / 1000 + 30,
                                              User{"user-1", "user-1@example.com", "c", "u"}});
    service.on("POST", "/auth/v1/token", [&](const test::RecordedRequest&) {
        gate.wait();
        return test::ScriptedReply{.status = 400, .body = R"({"error":"invalid_grant"})"};
    });
    auto tickets = make_tickets(100ms);
    auto fetch = std::async(std::launch::async, [&] { tickets->fetch_transcribe_ticket(); });
    const bool ended = test::wait_until([&] { return fetch.wait_for(0s) == std::future_status::ready; });
    gate.open();
    EXPECT_TRUE(ended) << "the fetch waited for the renewal past its limit";
    EXPECT_EQ(logged(log::Level::Warn, "Transcription pre-authorisation failed (timed out) [E-NET-01]"), 1u);
    EXPECT_EQ(requests_to(kTicketPath), 0u);
}

TEST_F(TicketCacheTest, UploadWaitsOnlyBrieflyForATicketThenGoesBearerOnly)
{
    service.on("POST", std::string(kTicketPath), [&](const test::RecordedRequest&) {
        gate.wait();
        return test::ScriptedReply{.status = 503};
    });
    auto tickets = make_tickets(30s);
    auto client = std::make_unique<TranscriptionClient>(TranscriptionClientOptions{
        .api_base = service.base_url(), .app_version = "1", .auth = auth, .tickets = tickets, .ticket_wait = 100ms});
    const auto result = client->spawn_live_upload({})->finish_and_wait(20s);
    EXPECT_TRUE(result);
    EXPECT_EQ(logged(log::Level::Info, "bearer only"), 1u);
    gate.open();
}

} // namespace
} // namespace ov::backend
