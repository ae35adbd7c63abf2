/*
 * Checks what a client does at start-up with the sign-in it finds in its store: use it, renew it,
 * drop it, or hold on to it until the service or the keyring answers. Some tests call
 * restore_saved_sign_in directly and read its result; others use start_restore, which works in the
 * background, and read the outcome only after wait_restore_finished_for. The fixture's scripted
 * service counts token requests, which shows whether a renewal was tried. Tests that start the
 * background work stop the refresh loop before they return.
 */
#include "auth_fixture.hpp"
#include "backend/auth_publisher.hpp"
#include "backend/fallback_file.hpp"
#include "core/log/log.hpp"
#include "memory_secrets.hpp"
#include "support/stand_in_account.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <condition_variable>

namespace ov::backend {
namespace {

using ov::log::Level;
using RestoreTest = AuthFixture;

constexpr const char* kKey = "orvane.supabase.auth.token.local";

TEST_F(RestoreTest, AFreshSavedSessionIsUsedWithoutARequestAndOneNearExpiryIsRenewedFirst)
{
    struct Case {
        std::int64_t left_secs;
        bool renewed;
    };
    // The border is inclusive: with 121 seconds left the session is used as it is, with 120 it is
    // renewed. The last row shows that an access token three days past its end can still be
    // renewed.
    const Case cases[] = {{121, false}, {120, true}, {-3 * 86400, true}};
    for (const auto& c : cases) {
        // A new client for each case starts without a session, and its fixed clock keeps the
        // remaining seconds exact; with a running clock 121 could become 120 during the test.
        auto client = AuthClient::create({.runtime = &runtime, .config = config(), .http = http, .store = store,
                                          .clock = {.unix_millis = [] { return kWallStartMs; }}});
        refresh_succeeds("u1");
        const Session saved = session_for("u1", kWallStartSecs + c.left_secs);
        store->save_session(saved);
        // Requests add up across the cases, so only the difference counts.
        const auto before = requests_to("/auth/v1/token");
        EXPECT_TRUE(client->restore_saved_sign_in()) << c.left_secs;
        EXPECT_EQ(requests_to("/auth/v1/token") - before, c.renewed ? 1u : 0u) << c.left_secs;
        const auto held = client->session_state().session_expiry_snapshot();
        ASSERT_TRUE(held) << c.left_secs;
        EXPECT_EQ(held->access_token == saved.access_token, !c.renewed) << c.left_secs;
        // A renewal has to reach the store as well as the memory, or the next start would use the
        // old tokens.
        EXPECT_EQ(store->load_session(), held) << c.left_secs;
    }
}

TEST_F(RestoreTest, ARefusedRenewalSignsOutAndClearsTheSavedCopy)
{
    // A definite refusal of the refresh token, unlike the 503 further down, after which the
    // sign-in is kept.
    service.reply("POST", "/auth/v1/token", {.status = 400, .body = R"({"error":"invalid_grant"})"});
    // No time is left on this session, so the restore has to try a renewal.
    store->save_session(session_for("u1", kWallStartSecs));
    ov::log::Capture capture;
    EXPECT_FALSE(auth->restore_saved_sign_in());
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_FALSE(store->load_session());
    EXPECT_TRUE(capture.contains(Level::Info, "Stored sign-in expired at startup; signed out"));
}

TEST_F(RestoreTest, ASignInThatHappenedMeanwhileWinsOverTheSavedOne)
{
    auto other = std::make_shared<MemorySessionStore>();
    other->save_session(session_for("u1", kWallStartSecs - 10));
    auto client = AuthClient::create({.runtime = &runtime, .config = config(), .http = http, .store = other});
    client->session_state().set_session(session_for("u2", kWallStartSecs + 3600, "access-mine"));
    // False means that the saved session was not put to use, although the client does hold a
    // session.
    EXPECT_FALSE(client->restore_saved_sign_in());
    EXPECT_EQ(client->session_state().current_access_token(), "access-mine");
    // The saved copy is passed over before any renewal, so its refresh token is not spent.
    EXPECT_EQ(requests_to("/auth/v1/token"), 0u);
}

TEST_F(RestoreTest, ARestoredUserIsPublishedOnceByAPublisherStartedBeforeTheRestore)
{
    store->save_session(session_for("u1", kWallStartSecs + 3600));
    std::mutex mutex;
    std::vector<Json> payloads;
    std::atomic<int> tickets{0};
    // Subscribed before the restore begins, so the restored user reaches it as a change.
    AuthStatePublisher publisher(
        runtime, auth->session_state().subscribe(),
        [&](std::string name, Json payload) {
            std::lock_guard lock(mutex);
            if (name == "auth-state-changed")
                payloads.push_back(std::move(payload));
        },
        {.request_transcription_ticket = [&] { ++tickets; }});
    auth->start_restore();
    ASSERT_TRUE(auth->wait_restore_finished_for(10s));
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return !payloads.empty();
    }));
    // Waited for separately, since the event alone does not show that the ticket follow-up has
    // run.
    EXPECT_TRUE(test::wait_until([&] { return tickets == 1; }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(payloads.size(), 1u);
    // Only the user goes into the payload, so the expiry of 0 given here makes no difference.
    EXPECT_EQ(payloads[0], auth_state_payload(session_for("u1", 0).user));
    auth->stop_refresh_loop();
}

// The service is down at start-up and the saved session has expired.
TEST_F(RestoreTest, AnUnreachableServiceKeepsTheUserSignedInUntilTheRefreshLoopRenews)
{
    std::atomic<bool> service_up{false};
    service.on("POST", "/auth/v1/token", [&](const test::RecordedRequest&) {
        // A 503 says nothing about whether the refresh token is still good, so the client may not
        // sign the user out for it.
        if (!service_up)
            return test::ScriptedReply{.status = 503, .body = "{}"};
        return test::ScriptedReply{.status = 200,
                                   .body = test::StandInAccount::session_reply("u1", "u1@example.com", "access-renewed",
                                                                               "refresh-renewed", 3600)};
    });
    store->save_session(session_for("u1", kWallStartSecs - 60));
    // The sleep does nothing and the retry budget is 1 ms, so the start-up attempt gives up
    // quickly; the 20 ms period then brings the next attempt soon. The clock stands still, so the
    // session remains 60 seconds past its end until it is renewed.
    auto client = AuthClient::create({
        .runtime = &runtime,
        .config = config(),
        .http = http,
        .store = store,
        .clock = {.sleep = [](std::chrono::milliseconds) {}, .unix_millis = [] { return kWallStartMs; }},
        .refresh_retry_budget = 1ms,
        .refresh_loop_period = 20ms,
    });
    ov::log::Capture capture;
    client->start_restore();
    ASSERT_TRUE(client->wait_restore_finished_for(10s));
    // The saved session's own token, in use although it has expired.
    EXPECT_EQ(client->session_state().current_access_token(), "access-0");
    EXPECT_TRUE(capture.contains(Level::Warn, "Could not verify stored sign-in at startup; keeping it for now [E-AUTH-06]"));

    service_up = true;
    EXPECT_TRUE(test::wait_until([&] { return client->session_state().current_access_token() == "access-renewed"; }));
    // Read without a wait, so the renewed session must be in the store by the time the session
    // state shows it.
    EXPECT_EQ(store->load_session()->access_token, "access-renewed");
    client->stop_refresh_loop();
}

// A saved sign-in that only the keyring holds, with the keyring locked at start-up.
TEST_F(RestoreTest, ALockedKeyringAtStartUpKeepsTheSignInAndARetryRestoresItOnceUsable)
{
    test::TempDir dir;
    auto secrets = std::make_shared<MemorySecrets>();
    const Session saved = session_for("u1", kWallStartSecs + 3600);
    // Put straight into the map and not through set, so that writes stays at zero for the check
    // below.
    secrets->entries[kKey] = write_session(saved);
    std::atomic<KeyringStatus> status{KeyringStatus::Locked};
    std::atomic<int> checks{0};
    auto keyring_store = std::make_shared<SavedSignInStore>(SavedSignInOptions{
        .data_dir = dir.path(),
        .storage_key = kKey,
        .secrets = secrets,
        .check_keyring = [&](std::atomic<bool>&) {
            // Runs on each look at the keyring and leaves the unlock flag alone; the test switches
            // the answer through status.
            ++checks;
            return status.load();
        },
    });
    auto client = AuthClient::create({.runtime = &runtime, .config = config(), .http = http, .store = keyring_store,
                                      .keyring_retry_delay = 5ms});
    ov::log::Capture capture;
    client->start_restore();
    // The restore counts as finished even though the keyring was locked, so a finished restore
    // does not mean that the user is signed in.
    ASSERT_TRUE(client->wait_restore_finished_for(10s));
    EXPECT_FALSE(client->session_state().has_session());
    // A request while signed out ends nothing that is stored.
    EXPECT_FALSE(client->ensure_fresh_session());
    ASSERT_TRUE(test::wait_until([&] { return checks >= 3; }));   // the retry is looking
    // Refused attempts would count too, so zero shows that the entry was neither overwritten nor
    // removed, nor was either tried.
    EXPECT_EQ(secrets->writes, 0);
    // No sign-out marker was written to the file either; a later move into the keyring would have
    // removed the entry because of it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / kFallbackFileName));

    status = KeyringStatus::Unlocked;
    ASSERT_TRUE(test::wait_until([&] { return client->session_state().has_session(); }));
    EXPECT_EQ(client->session_state().session_expiry_snapshot(), saved);
    // The log line is waited for on its own, as it may follow the moment when the session becomes
    // visible.
    EXPECT_TRUE(test::wait_until(
        [&] { return capture.contains(Level::Info, "Linux keyring is usable now; using the saved sign-in"); }));
    // The saved session has an hour left, so using it late still needs no renewal.
    EXPECT_EQ(requests_to("/auth/v1/token"), 0u);
    client->stop_refresh_loop();
}

// Holds the start-up read until the test lets it go.
class GatedStore final : public SessionStore {
public:
    void save_session(const std::optional<Session>&) override {}
    std::optional<Session> load_session() override
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a release that comes before the read: the wait then returns at
        // once.
        cv.wait(lock, [&] { return open; });
        return std::nullopt;
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        // Called after the lock is given up, so the woken reader can take the mutex right away.
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
};

TEST_F(RestoreTest, TheBoundedWaitAnswersWhetherTheRestoreHasFinished)
{
    auto gated = std::make_shared<GatedStore>();
    auto client = AuthClient::create({.runtime = &runtime, .config = config(), .http = http, .store = gated});
    client->start_restore();
    // The gate is still closed, so the short wait has to run out and answer false instead of
    // blocking.
    EXPECT_FALSE(client->wait_restore_finished_for(20ms));
    // Needed for the end of the test as well: until then the restore is stuck inside load_session.
    gated->release();
    EXPECT_TRUE(client->wait_restore_finished_for(10s));
    client->stop_refresh_loop();
}

} // namespace
} // namespace ov::backend
