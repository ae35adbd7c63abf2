/*
 * Checks a cell that takes one value for good and gives it to coroutines, blocked threads and
 * later readers alike. Waits that begin before the value is set and those that begin after it end
 * with the same result.
 */
#include "core/async/once_cell.hpp"
#include "core/async/timeout.hpp"

#include "async_test_support.hpp"

#include <string>
#include <thread>
#include <vector>

namespace ov::core::async::test {
namespace {

using OnceCellTest = AsyncTest;

TEST_F(OnceCellTest, FirstValueStaysForGood)
{
    OnceCell<std::string> cell;
    EXPECT_FALSE(cell.is_set());
    EXPECT_EQ(cell.get(), std::nullopt);
    EXPECT_TRUE(cell.set("first"));
    EXPECT_FALSE(cell.set("second"));
    EXPECT_EQ(cell.get(), "first");
    EXPECT_EQ(run(cell.wait()), "first");
}

TEST_F(OnceCellTest, EveryWaiterWakesWhenTheCellIsSet)
{
    OnceCell<int> cell;
    std::vector<JoinHandle<int>> waiters;
    for (int i = 0; i < 6; ++i)
        waiters.push_back(runtime.spawn(cell.wait()));
    // Races with the waiters on purpose: one may be parked or may find the value already there,
    // and gets 21 either way.
    std::jthread setter([&] { cell.set(21); });
    for (auto& waiter : waiters)
        EXPECT_EQ(run(waiter.join()), 21);
}

TEST_F(OnceCellTest, BlockingWaitGetsTheValueOrTimesOut)
{
    OnceCell<int> cell;
    // A timeout leaves the cell unset and usable, so the same cell delivers 2 below.
    EXPECT_EQ(cell.wait_for(kShort), std::unexpected(WaitError::TimedOut));
    std::jthread setter([&] { cell.set(2); });
    EXPECT_EQ(cell.wait_for(kNever), 2);
}

TEST_F(OnceCellTest, TimedOutWaitLeavesNoWaiterBehind)
{
    OnceCell<int> cell;
    EXPECT_EQ(run(with_timeout(cell.wait(), kShort)), std::unexpected(TimedOut{}));
    // The abandoned wait must neither receive the value nor hinder the set.
    EXPECT_TRUE(cell.set(1));
    EXPECT_EQ(run(cell.wait()), 1);
}

} // namespace
} // namespace ov::core::async::test
