/*
 * Checks a channel that carries a single value from a sender to a receiver, awaited by a coroutine
 * or waited for by a blocked thread. Dropping the sender unsent gives Closed, and a receive that
 * times out or is aborted takes nothing, so a later one still gets the value. Tests drop an end by
 * moving it into a local or an optional, which fixes the moment it dies.
 */
#include "core/async/one_shot.hpp"
#include "core/async/timeout.hpp"

#include "async_test_support.hpp"

#include <memory>
#include <thread>

namespace ov::core::async::test {
namespace {

using OneShotTest = AsyncTest;

TEST_F(OneShotTest, ValueSentBeforeTheReceiverWaitsIsReceived)
{
    auto [tx, rx] = OneShot<int>::channel();
    EXPECT_TRUE(tx.send(7));
    EXPECT_EQ(run(rx.recv()), 7);
}

TEST_F(OneShotTest, ParkedReceiverWakesWithValueFromAnotherThread)
{
    auto [tx, rx] = OneShot<std::unique_ptr<int>>::channel();
    auto waiter = runtime.spawn(rx.recv());
    // The sender moves into the thread's closure and dies with it soon after sending; the value
    // must reach the receiver all the same.
    std::jthread sender([tx = std::move(tx)]() mutable { tx.send(std::make_unique<int>(5)); });
    auto got = run(waiter.join());
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value());
    // Three layers to unwrap: the task's outcome, the receive's outcome and the unique_ptr.
    EXPECT_EQ(***got, 5);
}

TEST_F(OneShotTest, SenderDroppedWithoutSendingWakesReceiverWithClosed)
{
    for (bool parked_first : {false, true}) {
        SCOPED_TRACE(parked_first ? "receiver parked first" : "sender dropped first");
        auto [tx, rx] = OneShot<int>::channel();
        auto sender = std::make_optional(std::move(tx));
        if (!parked_first)
            sender.reset();
        auto waiter = runtime.spawn(rx.recv());
        // Does nothing in the round where the sender was dropped before the spawn.
        sender.reset();
        auto got = run(waiter.join());
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, std::unexpected(WaitError::Closed));
    }
}

TEST_F(OneShotTest, BlockingReceiveGivesValueClosedOrTimedOut)
{
    {
        auto [tx, rx] = OneShot<int>::channel();
        std::jthread sender([tx = std::move(tx)]() mutable { tx.send(3); });
        EXPECT_EQ(rx.recv_for(kNever), 3);
    }
    {
        auto [tx, rx] = OneShot<int>::channel();
        // Moving it into a local drops the sender when the body returns.
        std::jthread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
        EXPECT_EQ(rx.recv_for(kNever), std::unexpected(WaitError::Closed));
    }
    {
        auto [tx, rx] = OneShot<int>::channel();
        EXPECT_EQ(rx.recv_for(kShort), std::unexpected(WaitError::TimedOut));
        // The timeout used nothing up, so the same receiver then gets 4.
        tx.send(4);
        EXPECT_EQ(rx.recv_for(kShort), 4);
    }
}

TEST_F(OneShotTest, SendReportsWhetherTheValueCanStillBeReceived)
{
    auto [tx, rx] = OneShot<int>::channel();
    EXPECT_TRUE(tx.receiver_alive());
    {
        auto gone = std::move(rx);
    }
    EXPECT_FALSE(tx.receiver_alive());
    EXPECT_FALSE(tx.send(1));

    auto [tx2, rx2] = OneShot<int>::channel();
    EXPECT_TRUE(tx2.send(1));
    // Refused although the receiver is still there, and the first value stays untouched: try_recv
    // gives 1, then nothing.
    EXPECT_FALSE(tx2.send(2)) << "a one-shot sends once";
    EXPECT_EQ(rx2.try_recv(), 1);
    EXPECT_EQ(rx2.try_recv(), std::nullopt);
}

TEST_F(OneShotTest, ValueIsTakenOnceAndLaterReceivesReportClosed)
{
    auto [tx, rx] = OneShot<int>::channel();
    tx.send(9);
    EXPECT_EQ(run(rx.recv()), 9);
    // The sender is still alive here, so Closed comes from the value having been taken.
    EXPECT_EQ(run(rx.recv()), std::unexpected(WaitError::Closed));
}

TEST_F(OneShotTest, CancelledReceiveLeavesALaterValueForTheNextReceive)
{
    auto [tx, rx] = OneShot<int>::channel();
    EXPECT_EQ(run(with_timeout(rx.recv(), kShort)), std::unexpected(TimedOut{}));
    EXPECT_TRUE(tx.send(11));
    EXPECT_EQ(run(rx.recv()), 11);
}

TEST_F(OneShotTest, AbortedWaiterDoesNotTakeTheValue)
{
    auto [tx, rx] = OneShot<int>::channel();
    auto waiter = runtime.spawn(rx.recv());
    // The task may or may not have reached its wait yet; the outcome must be the same.
    waiter.abort();
    auto ended = run(waiter.join());
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().kind, TaskError::Kind::Cancelled);
    // Sent only after the join, when the aborted waiter is surely finished and cannot compete for
    // the value.
    tx.send(12);
    EXPECT_EQ(rx.try_recv(), 12);
}

} // namespace
} // namespace ov::core::async::test
