/*
 * Covers cancellation from both sides: callbacks registered on a token and coroutines awaiting it.
 * A source hands out tokens, cancel() takes effect once, and a registration object keeps its
 * callback attached for as long as it lives. The timed waits show what happens when nobody cancels
 * or when a waiter gives up first.
 */
#include "core/async/cancellation.hpp"
#include "core/async/timeout.hpp"

#include "async_test_support.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace ov::core::async::test {
namespace {

using CancellationTest = AsyncTest;

TEST_F(CancellationTest, EveryListenerRunsOnceWhenCancelled)
{
    CancellationSource source;
    auto token = source.token();
    std::atomic<int> calls{0};
    // The registrations must be kept, since dropping one detaches its listener.
    std::vector<CancellationRegistration> registrations;
    for (int i = 0; i < 5; ++i)
        registrations.push_back(token.on_cancel([&] { ++calls; }));
    EXPECT_FALSE(token.is_cancelled());
    EXPECT_TRUE(source.cancel());
    EXPECT_FALSE(source.cancel()) << "only the first call cancels";
    EXPECT_TRUE(token.is_cancelled());
    // Read right after cancel() with no waiting: the listeners have run by the time it returns.
    EXPECT_EQ(calls, 5);
}

TEST_F(CancellationTest, ListenerAddedAfterCancelRunsAtOnce)
{
    CancellationSource source;
    source.cancel();
    bool ran = false;
    auto registration = source.token().on_cancel([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(CancellationTest, DroppedRegistrationIsNotCalled)
{
    CancellationSource source;
    bool ran = false;
    {
        auto registration = source.token().on_cancel([&] { ran = true; });
    }
    // The second way to drop a registration: an explicit reset() while the object itself lives on.
    auto reset = source.token().on_cancel([&] { ran = true; });
    reset.reset();
    source.cancel();
    EXPECT_FALSE(ran);
}

TEST_F(CancellationTest, CancelFromAnotherThreadWakesEveryAwaitingTask)
{
    CancellationSource source;
    std::vector<JoinHandle<void>> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.push_back(runtime.spawn(source.token().cancelled()));
    // Some tasks may be parked by now and others not yet started. Both kinds must finish, either
    // woken by the cancel or finding the token already cancelled.
    std::jthread canceller([&] { source.cancel(); });
    for (auto& waiter : waiters)
        EXPECT_TRUE(run(waiter.join()).has_value());
    EXPECT_TRUE(run(with_timeout(source.token().cancelled(), kNever)).has_value()) << "already cancelled: at once";
}

TEST_F(CancellationTest, TokenWithoutSourceIsNeverCancelled)
{
    CancellationToken token;
    EXPECT_FALSE(token.can_be_cancelled());
    EXPECT_FALSE(token.is_cancelled());
    // Nothing can complete this wait, so the time limit is what ends it.
    EXPECT_EQ(run(with_timeout(token.cancelled(), kShort)), std::unexpected(TimedOut{}));
}

TEST_F(CancellationTest, AbandonedWaitUnregistersItsListener)
{
    CancellationSource source;
    // Many timed-out waits must not pile up work for the eventual cancel.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(run(with_timeout(source.token().cancelled(), 1ms)).has_value());
    // Twenty waits have been abandoned by now. A listener left behind would be called here for a
    // wait that no longer exists.
    source.cancel();
    run(source.token().cancelled());
}

TEST_F(CancellationTest, TokenOutlivesItsSource)
{
    CancellationToken token;
    {
        CancellationSource source;
        // The token shares the cancelled state, so it still answers after the source is destroyed.
        token = source.token();
        source.cancel();
    }
    EXPECT_TRUE(token.is_cancelled());
}

} // namespace
} // namespace ov::core::async::test
