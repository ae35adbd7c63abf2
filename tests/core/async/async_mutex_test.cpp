/*
 * Checks that the coroutine mutex passes the lock on in arrival order, keeps other tasks out
 * across awaits, and forgets waiters that give up. The queue tests share one pattern: the test
 * thread takes the lock with try_lock, spawned tasks park in lock(), and waiting() is polled until
 * they are queued. Without that polling the order would depend on which worker ran first. The held
 * guard is dropped only then.
 */
#include "core/async/async_mutex.hpp"
#include "core/async/timeout.hpp"

#include "async_test_support.hpp"

#include <asio/post.hpp>

#include <mutex>
#include <vector>

namespace ov::core::async::test {
namespace {

using AsyncMutexTest = AsyncTest;

TEST_F(AsyncMutexTest, WaitersAreServedStrictlyInArrivalOrder)
{
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);

    constexpr int kWaiters = 6;
    std::mutex order_lock;
    std::vector<int> order;
    std::vector<JoinHandle<void>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // The coroutine lambda takes its state as parameters, not captures: the closure is a
        // temporary that is gone after this statement, while parameters live in the coroutine
        // frame. The references point at locals of the test, which joins the waiters before it
        // returns.
        waiters.push_back(runtime.spawn([](AsyncMutex& m, int id, std::mutex& lock, std::vector<int>& out) -> asio::awaitable<void> {
            auto guard = co_await m.lock();
            // Yield while holding it: a later waiter must not slip in meanwhile.
            auto ex = co_await asio::this_coro::executor;
            co_await asio::post(ex, asio::use_awaitable);
            // A lock separate from the mutex under test guards the vector, so a broken AsyncMutex
            // would show up as a wrong order and not as a data race.
            std::lock_guard record(lock);
            out.push_back(id);
        }(mutex, i, order_lock, order)));
        // Arrival order is fixed by letting each waiter park before the next one starts.
        ASSERT_TRUE(ov::test::wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    // Starts the chain: each waiter's guard dies at the end of its coroutine, which lets the next
    // one in.
    held.reset();
    for (auto& waiter : waiters)
        ASSERT_TRUE(run(waiter.join()).has_value());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(AsyncMutexTest, NewcomerCannotOvertakeAWaiterWhenTheLockIsReleased)
{
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    auto waiter = runtime.spawn(mutex.lock());
    ASSERT_TRUE(ov::test::wait_until([&] { return mutex.waiting() == 1; }));
    EXPECT_FALSE(mutex.try_lock()) << "someone waits";
    // The waiter's guard stays in the task's result until join takes it, so the refusal below
    // holds whether or not the waiter has already resumed.
    held.reset();
    EXPECT_FALSE(mutex.try_lock()) << "the lock went straight to the waiter";
    auto guard = run(waiter.join());
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE(guard->owns_lock());
    guard->unlock();
    EXPECT_TRUE(mutex.try_lock());
}

TEST_F(AsyncMutexTest, CancelledWaiterLeavesTheQueueWithoutTakingTheLock)
{
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    EXPECT_EQ(run(with_timeout(mutex.lock(), kShort)), std::unexpected(TimedOut{}));
    EXPECT_EQ(mutex.waiting(), 0u);

    // The same through abort. Waiting for the count of 1 makes sure that a parked waiter is
    // aborted, not a task that has yet to reach the queue.
    auto aborted = runtime.spawn(mutex.lock());
    ASSERT_TRUE(ov::test::wait_until([&] { return mutex.waiting() == 1; }));
    aborted.abort();
    auto ended = run(aborted.join());
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().kind, TaskError::Kind::Cancelled);
    EXPECT_EQ(mutex.waiting(), 0u);

    held.reset();
    EXPECT_TRUE(mutex.try_lock()) << "the lock is free again, not owned by a cancelled waiter";
}

// Plain ints on purpose: tasks on several workers change them, and holding the mutex is what keeps
// that free of races.
struct Occupancy {
    int inside = 0;
    int most_inside = 0;
    int total = 0;
};

asio::awaitable<void> enter_repeatedly(AsyncMutex& mutex, Occupancy& room, int rounds)
{
    for (int round = 0; round < rounds; ++round) {
        auto guard = co_await mutex.lock();
        room.most_inside = std::max(room.most_inside, ++room.inside);
        auto ex = co_await asio::this_coro::executor;
        // Posting between the increment and the decrement gives other tasks a chance to enter. Two
        // inside at once would leave most_inside at 2 for good.
        co_await asio::post(ex, asio::use_awaitable);
        ++room.total;
        --room.inside;
    }
}

TEST_F(AsyncMutexTest, GuardHeldAcrossAwaitsKeepsOtherTasksOut)
{
    AsyncMutex mutex;
    Occupancy room;
    constexpr int kTasks = 6;
    constexpr int kRounds = 50;
    std::vector<JoinHandle<void>> tasks;
    for (int t = 0; t < kTasks; ++t)
        tasks.push_back(runtime.spawn(enter_repeatedly(mutex, room, kRounds)));
    for (auto& task : tasks)
        ASSERT_TRUE(run(task.join()).has_value());
    EXPECT_EQ(room.most_inside, 1);
    // 6 tasks of 50 rounds make 300; a lost update or a skipped round would give less.
    EXPECT_EQ(room.total, kTasks * kRounds);
}

TEST_F(AsyncMutexTest, MovedGuardReleasesOnceFromItsNewOwner)
{
    AsyncMutex mutex;
    auto first = run(mutex.lock());
    AsyncMutex::Guard moved = std::move(first);
    EXPECT_FALSE(first.owns_lock());
    first.unlock();
    EXPECT_FALSE(mutex.try_lock()) << "the moved-from guard released nothing";
    // Assigning an empty guard releases the lock that the old value held, which the next try_lock
    // confirms.
    moved = AsyncMutex::Guard();
    EXPECT_TRUE(mutex.try_lock());
}

} // namespace
} // namespace ov::core::async::test
