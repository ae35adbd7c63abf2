#include "backend/session_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ov::backend {
namespace {

Session session_of(const std::string& user_id, const std::string& token = "at")
{
    return Session{token, "rt", 100, User{user_id, user_id + "@example.com", "c", "u"}};
}

TEST(SessionState, ReceiversWakeOnlyWhenTheSignedInUserChanges)
{
    struct Step {
        const char* name;
        std::optional<std::string> user;   // nothing: set none
        bool wakes;
    } steps[] = {
        {"none after none", std::nullopt, false},
        {"session after none", "a", true},
        {"same user, new tokens", "a", false},
        {"another user", "b", true},
        {"none after a session", std::nullopt, true},
    };
    SessionState state;
    auto receiver = state.subscribe();
    for (const auto& step : steps) {
        state.set_session(step.user ? std::optional(session_of(*step.user, "t-" + *step.user)) : std::nullopt);
        EXPECT_EQ(receiver.has_unseen_change(), step.wakes) << step.name;
        receiver.read_and_mark_seen();
    }
}

TEST(SessionState, RenewedTokensAreSeenByReadersWithoutAWakeUp)
{
    SessionState state;
    state.set_session(session_of("a", "old"));
    auto receiver = state.subscribe();
    state.set_session(session_of("a", "new"));
    EXPECT_FALSE(receiver.has_unseen_change());
    EXPECT_EQ(state.current_access_token(), "new");
}

TEST(SessionState, TakeWakesOnlyWhenThereWasASession)
{
    SessionState state;
    auto receiver = state.subscribe();
    EXPECT_FALSE(state.take_session());
    EXPECT_FALSE(receiver.has_unseen_change());
    state.set_session(session_of("a"));
    receiver.read_and_mark_seen();
    EXPECT_EQ(state.take_session(), session_of("a"));
    EXPECT_TRUE(receiver.has_unseen_change());
    EXPECT_FALSE(state.has_session());
}

TEST(SessionState, EmptyAccessTokenCountsAsNoToken)
{
    SessionState state;
    EXPECT_FALSE(state.current_access_token());
    state.set_session(session_of("a", ""));
    EXPECT_FALSE(state.current_access_token());
    EXPECT_EQ(state.current_user()->id, "a");
}

TEST(SessionState, WaitingReceiverIsReleasedByAChangeOrByTheHolderGoingAway)
{
    auto state = std::make_unique<SessionState>();
    std::atomic<bool> took_first{false};
    std::jthread waiter([&, receiver = state->subscribe()]() mutable {
        EXPECT_TRUE(receiver.wait_for_change({}));
        EXPECT_EQ(receiver.read_and_mark_seen()->user.id, "a");
        took_first = true;
        EXPECT_FALSE(receiver.wait_for_change({}));   // closed
    });
    state->set_session(session_of("a"));
    while (!took_first)
        std::this_thread::yield();
    state.reset();
}

} // namespace
} // namespace ov::backend
