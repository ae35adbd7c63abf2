#include "backend/session_state.hpp"
#include "core/async/runtime.hpp"

#include <gtest/gtest.h>

namespace ov::backend {
namespace {

Session session_with(const std::string& user_id, const std::string& token = "at")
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
        state.set_session(step.user ? std::optional(session_with(*step.user, "t-" + *step.user)) : std::nullopt);
        EXPECT_EQ(receiver.has_changed(), step.wakes) << step.name;
        receiver.get_and_mark_seen();
    }
}

TEST(SessionState, RenewedTokensAreSeenByReadersWithoutAWakeUp)
{
    SessionState state;
    state.set_session(session_with("a", "old"));
    auto receiver = state.subscribe();
    state.set_session(session_with("a", "new"));
    EXPECT_FALSE(receiver.has_changed());
    EXPECT_EQ(state.current_access_token(), "new");
}

TEST(SessionState, TakeWakesOnlyWhenThereWasASession)
{
    SessionState state;
    auto receiver = state.subscribe();
    EXPECT_FALSE(state.take_session());
    EXPECT_FALSE(receiver.has_changed());
    state.set_session(session_with("a"));
    receiver.get_and_mark_seen();
    EXPECT_EQ(state.take_session(), session_with("a"));
    EXPECT_TRUE(receiver.has_changed());
    EXPECT_FALSE(state.has_session());
}

TEST(SessionState, EmptyAccessTokenCountsAsNoToken)
{
    SessionState state;
    EXPECT_FALSE(state.current_access_token());
    state.set_session(session_with("a", ""));
    EXPECT_FALSE(state.current_access_token());
    EXPECT_EQ(state.current_user()->id, "a");
}

TEST(SessionState, WaitingReceiverIsReleasedByAChangeOrByTheHolderGoingAway)
{
    core::async::Runtime runtime({.workers = 2});
    auto state = std::make_unique<SessionState>();
    auto receiver = state->subscribe();
    state->set_session(session_with("a"));
    EXPECT_TRUE(runtime.block_on(receiver.changed()));
    EXPECT_EQ(receiver.get_and_mark_seen()->user.id, "a");
    state.reset();
    EXPECT_FALSE(runtime.block_on(receiver.changed()));   // closed
}

} // namespace
} // namespace ov::backend
