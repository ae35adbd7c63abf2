#include "core/async/cancellation.hpp"
#include "core/async/one_shot.hpp"
#include "core/async/timeout.hpp"

#include "async_test_support.hpp"

#include <stdexcept>

namespace ov::core::async::test {
namespace {

using TimeoutTest = AsyncTest;

asio::awaitable<int> ready(int value)
{
    co_return value;
}

asio::awaitable<int> fails()
{
    throw std::runtime_error("service failed");
    co_return 0;
}

TEST_F(TimeoutTest, WorkThatEndsInTimeGivesItsValue)
{
    EXPECT_EQ(run(with_timeout(ready(5), kNever)), 5);
    EXPECT_TRUE(run(with_timeout(sleep_for(1ms), kNever)).has_value());
}

TEST_F(TimeoutTest, SlowWorkIsCancelledAtTheLimit)
{
    EXPECT_EQ(run(with_timeout(sleep_for(kNever), kShort)), std::unexpected(TimedOut{}));
}

TEST_F(TimeoutTest, WorkDoneWhenTheLimitPassesKeepsItsValue)
{
    for (int i = 0; i < 50; ++i) {
        auto [tx, rx] = OneShot<int>::channel();
        tx.send(i);
        ASSERT_EQ(run(with_timeout(rx.recv(), 0ms)).value(), i);
    }
}

TEST_F(TimeoutTest, ExceptionOfTheWorkReachesTheCaller)
{
    EXPECT_THROW(run(with_timeout(fails(), kNever)), std::runtime_error);
}

TEST_F(TimeoutTest, AbortedSleepEndsTheTaskAtOnce)
{
    auto sleeper = runtime.spawn(sleep_for(kNever));
    sleeper.abort();
    auto outcome = run(sleeper.join());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, TaskError::Kind::Cancelled);
}

TEST_F(TimeoutTest, RaceGivesTheFirstToFinishAndCancelsTheOther)
{
    CancellationSource never;
    auto first = run(race(sleep_for(1ms), never.token().cancelled()));
    EXPECT_EQ(first.index(), 0u);

    auto [tx, rx] = OneShot<int>::channel();
    tx.send(4);
    auto second = run(race(sleep_for(kNever), rx.recv()));
    ASSERT_EQ(second.index(), 1u);
    EXPECT_EQ(std::get<1>(second), 4);
}

} // namespace
} // namespace ov::core::async::test
