/*
 * Exercises a channel whose receiver blocks a plain thread, with no runtime involved. Values come
 * out in the order they were sent, and once the queue is empty the outcome depends on the senders:
 * Closed when none is left, a wait or TimedOut while one remains.
 */
#include "core/async/blocking_channel.hpp"

#include "core/async/named_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using namespace ov::core::async;
using namespace std::chrono_literals;

TEST(BlockingChannel, QueuedValuesAreDrainedBeforeTheLastSendersDropCloses)
{
    auto [tx, rx] = BlockingChannel<int>::channel();
    {
        auto copy = tx;
        ASSERT_TRUE(tx.send(1));
        ASSERT_TRUE(copy.send(2));
        // Moving tx into a local ends that sender at the closing brace, together with the copy, so
        // no sender is left when reading starts.
        auto gone = std::move(tx);
    }
    EXPECT_EQ(rx.recv_blocking(), 1);
    EXPECT_EQ(rx.recv_blocking(), 2);
    EXPECT_EQ(rx.recv_blocking(), std::unexpected(WaitError::Closed));
    // The deadline is an hour away, so the test finishes promptly only if a closed channel is
    // reported without waiting.
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 1h), std::unexpected(WaitError::Closed));
}

TEST(BlockingChannel, ReaderThreadGetsEveryValueInOrderAndEndsWithTheSenders)
{
    auto [tx, rx] = BlockingChannel<int>::channel();
    std::vector<int> seen;
    NamedThread reader("ov-test-reader", [rx = std::move(rx), &seen]() mutable {
        // The loop ends at the first error, which is Closed once the senders are gone.
        while (auto value = rx.recv_blocking())
            seen.push_back(*value);
    });
    for (int i = 0; i < 100; ++i)
        tx.send(i);
    // The optional allows the last sender to be dropped before the join; otherwise the reader
    // would block for ever and the join with it.
    std::optional<BlockingChannel<int>::Sender> last(std::move(tx));
    last.reset();
    reader.join();
    ASSERT_EQ(seen.size(), 100u);
    EXPECT_TRUE(std::ranges::is_sorted(seen));
}

TEST(BlockingChannel, WaitWithADeadlineTimesOutWhileASenderIsLeft)
{
    auto [tx, rx] = BlockingChannel<int>::channel();
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()), std::unexpected(WaitError::TimedOut));
    tx.send(5);
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()), 5);
}

TEST(BlockingChannel, ReceiverHandsOutSendersForProducersThatComeLater)
{
    auto rx = BlockingChannel<int>::channel().second;
    // Only the receiver of the pair was kept, and the sender died with the temporary. A sender
    // made later opens the channel again, hence TimedOut below instead of Closed.
    EXPECT_EQ(rx.recv_blocking(), std::unexpected(WaitError::Closed));
    auto late = rx.sender();
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()), std::unexpected(WaitError::TimedOut));
    late.send(3);
    EXPECT_EQ(rx.recv_blocking(), 3);
    // A default-made sender belongs to no channel, so its send is refused.
    EXPECT_FALSE(BlockingChannel<int>::Sender().send(4));
}

TEST(BlockingChannel, SendAfterTheReceiverIsGoneIsRefused)
{
    auto [tx, rx] = BlockingChannel<int>::channel();
    {
        auto gone = std::move(rx);
    }
    EXPECT_FALSE(tx.send(1));
}

} // namespace
