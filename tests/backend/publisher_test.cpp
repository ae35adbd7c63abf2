/*
 * Changes the session held by the auth fixture and checks what AuthStatePublisher makes of it:
 * events for the interface and follow-up calls. The publisher listens on a subscription and works
 * on its own thread, where its callback appends to a list under a mutex. Tests therefore start the
 * publisher first, change the session, and wait for a number of events before they look at one.
 */
#include "auth_fixture.hpp"
#include "backend/auth_publisher.hpp"
#include "core/log/log.hpp"
#include "support/stand_in_account.hpp"
#include "support/wait.hpp"

#include <mutex>

namespace ov::backend {
namespace {

class PublisherTest : public AuthFixture {
protected:
    struct Event {
        std::string name;
        Json payload;
    };

    // The subscription is taken during this call, so a test has to call it before the change it
    // wants to observe.
    std::unique_ptr<AuthStatePublisher> publisher(SignInFollowUps follow_ups = {})
    {
        return std::make_unique<AuthStatePublisher>(
            runtime, auth->session_state().subscribe(),
            [this](std::string name, Json payload) {
                std::lock_guard lock(mutex);
                events.push_back({std::move(name), std::move(payload)});
            },
            std::move(follow_ups));
    }

    // Hands out a copy, so a test can index into it while the publisher goes on appending.
    std::vector<Event> seen() const
    {
        std::lock_guard lock(mutex);
        return events;
    }

    // Satisfied by at least this many events; a test that cares about extra ones has to compare
    // the size itself.
    bool wait_for_events(std::size_t count) const
    {
        return test::wait_until([&] { return seen().size() >= count; });
    }

    mutable std::mutex mutex;
    std::vector<Event> events;
};

TEST_F(PublisherTest, AuthStateChangesAreSentOnlyWhenTheUserChanges)
{
    test::StandInAccount account(service);
    auto running = publisher();
    ov::log::Capture capture;

    ASSERT_TRUE(auth->verify_sign_in_code("ada@example.com", "123456"));
    ASSERT_TRUE(wait_for_events(1));
    const Json user = serialize_user(*auth->session_state().current_user());
    EXPECT_EQ(seen()[0].name, "auth-state-changed");
    EXPECT_EQ(seen()[0].payload.dump(), Json({{"authenticated", true}, {"user", user}}).dump());

    // A refresh of the same user changes the tokens only.
    ASSERT_TRUE(auth->fresh_access_token(kForceRefresh));
    ASSERT_TRUE(auth->sign_out());
    // Had the refresh been published, it would be the second event, and the signed-out payload
    // expected at index 1 would not match.
    ASSERT_TRUE(wait_for_events(2));
    EXPECT_EQ(seen()[1].payload.dump(), R"({"authenticated":false,"user":null})");

    ASSERT_TRUE(auth->verify_sign_in_code("grace@example.com", "123456"));
    ASSERT_TRUE(wait_for_events(3));
    EXPECT_EQ(seen()[2].payload["user"]["email"], "grace@example.com");
    // Ends the publisher before the last count, so that no event can still be on its way when the
    // size is compared.
    running.reset();
    EXPECT_EQ(seen().size(), 3u);
    EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Signed in"));
    EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Signed out"));
}

TEST_F(PublisherTest, PlatformIsReportedOncePerSignedInPeriod)
{
    // Atomic because the follow-ups run outside the test's thread.
    std::atomic<int> reports{0}, downloads{0}, tickets{0}, retries{0}, aborts{0}, resets{0};
    auto running = publisher({
        .report_platform = [&] { ++reports; },
        .download_preferences = [&] { ++downloads; },
        .request_transcription_ticket = [&] { ++tickets; },
        .retry_kept_take = [&] { ++retries; },
        .abort_live_upload = [&] { ++aborts; },
        .reset_indicator_retry_state = [&] { ++resets; },
    });
    const auto signed_in_as = [&](const char* id, std::size_t events) {
        auth->session_state().set_session(session_for(id, kWallStartSecs + 3600));
        return wait_for_events(events);
    };
    ASSERT_TRUE(signed_in_as("a", 1));
    ASSERT_TRUE(signed_in_as("b", 2));   // another account without a sign-out between
    ASSERT_TRUE(test::wait_until([&] { return downloads == 2 && tickets == 2 && retries == 2; }));
    // Going straight from a to b repeats the download, the ticket and the retry for the new
    // account, but it is still one signed-in period, so the platform is reported once.
    EXPECT_EQ(reports.load(), 1);

    auth->session_state().take_session();
    ASSERT_TRUE(wait_for_events(3));
    // Read without a wait, so the abort and the reset must already have run when the signed-out
    // event arrives.
    EXPECT_EQ(aborts.load(), 1);
    EXPECT_EQ(resets.load(), 1);
    ASSERT_TRUE(signed_in_as("a", 4));
    // The sign-out ended the first period, so signing in again, even as the earlier user, brings a
    // second report.
    ASSERT_TRUE(test::wait_until([&] { return reports == 2; }));
}

TEST_F(PublisherTest, PublisherEndsWhenTheSessionHolderGoesAway)
{
    auto running = publisher();
    auth.reset();   // the holder closes its channel; the publisher's thread ends
    running.reset();
    // A closed channel is not a sign-out: it must not produce an event.
    EXPECT_TRUE(seen().empty());
}

} // namespace
} // namespace ov::backend
