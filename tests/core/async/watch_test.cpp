#include "core/async/timeout.hpp"
#include "core/async/watch.hpp"

#include "async_test_support.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace ov::core::async::test {
namespace {

using WatchTest = AsyncTest;

TEST_F(WatchTest, ChangedReportsTheNewValueOnceAndMarksItSeen)
{
    auto [tx, rx] = Watch<std::string>::channel("signed out");
    EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";
    tx.send("alice");
    EXPECT_TRUE(rx.has_changed());
    EXPECT_TRUE(run(rx.changed()).has_value());
    EXPECT_EQ(rx.get(), "alice");
    EXPECT_FALSE(rx.has_changed());
    EXPECT_EQ(run(with_timeout(rx.changed(), kShort)), std::unexpected(TimedOut{}));
}

TEST_F(WatchTest, EveryParkedReceiverWakesOnOneSend)
{
    auto [tx, rx] = Watch<int>::channel(0);
    constexpr int kReceivers = 8;
    std::vector<JoinHandle<int>> waiters;
    for (int i = 0; i < kReceivers; ++i) {
        waiters.push_back(runtime.spawn([](Watch<int>::Receiver receiver) -> asio::awaitable<int> {
            auto changed = co_await receiver.changed();
            co_return changed ? receiver.get() : -1;
        }(rx)));
    }
    tx.send(5);
    for (auto& waiter : waiters)
        EXPECT_EQ(run(waiter.join()), 5);
}

TEST_F(WatchTest, QuickSendsCoalesceIntoTheLatestValue)
{
    auto [tx, rx] = Watch<int>::channel(0);
    tx.send(1);
    tx.send(2);
    EXPECT_TRUE(run(rx.changed()).has_value());
    EXPECT_EQ(rx.get(), 2);
    EXPECT_FALSE(rx.has_changed());
}

TEST_F(WatchTest, UnmodifiedSendWakesNobody)
{
    auto [tx, rx] = Watch<int>::channel(3);
    auto version = tx.version();
    EXPECT_FALSE(tx.send_if_modified([](int& value) { return value != 3 && (value = 3, true); }));
    EXPECT_EQ(tx.version(), version);
    EXPECT_EQ(run(with_timeout(rx.changed(), kShort)), std::unexpected(TimedOut{}));

    EXPECT_TRUE(tx.send_if_modified([](int& value) { return ++value, true; }));
    EXPECT_TRUE(run(rx.changed()).has_value());
    EXPECT_EQ(rx.get_and_mark_seen(), 4);
}

TEST_F(WatchTest, SubscriberCountsTheCurrentValueAsNotYetSeen)
{
    auto [tx, rx] = Watch<int>::channel(1);
    auto late = tx.subscribe();
    EXPECT_TRUE(late.has_changed());
    EXPECT_TRUE(run(late.changed()).has_value());
    EXPECT_FALSE(late.has_changed());
    EXPECT_FALSE(rx.has_changed());
}

TEST_F(WatchTest, DroppedSenderClosesTheChannelAfterTheLastUnseenValue)
{
    auto [tx, rx] = Watch<int>::channel(0);
    auto parked = runtime.spawn([](Watch<int>::Receiver receiver) -> asio::awaitable<bool> {
        co_return (co_await receiver.changed()).has_value();
    }(rx));
    auto unseen = rx;
    {
        auto sender = std::move(tx);
        sender.send(8);
    }
    EXPECT_EQ(run(parked.join()), true);
    EXPECT_TRUE(run(unseen.changed()).has_value()) << "a value sent before the drop is still reported";
    EXPECT_EQ(unseen.get(), 8);
    EXPECT_EQ(run(unseen.changed()), std::unexpected(WaitError::Closed));
}

TEST_F(WatchTest, DroppedSenderWakesParkedReceiversWithClosed)
{
    auto [tx, rx] = Watch<int>::channel(0);
    auto parked = runtime.spawn(rx.changed());
    {
        auto sender = std::move(tx);
    }
    EXPECT_EQ(run(parked.join()).value(), std::unexpected(WaitError::Closed));
}

TEST_F(WatchTest, ReadRunsUnderTheReadLockWithoutCopying)
{
    auto [tx, rx] = Watch<std::vector<int>>::channel({1, 2, 3});
    EXPECT_EQ(rx.read([](const std::vector<int>& values) { return values.size(); }), 3u);
    EXPECT_EQ(tx.read([](const std::vector<int>& values) { return values.back(); }), 3);
}

} // namespace
} // namespace ov::core::async::test
