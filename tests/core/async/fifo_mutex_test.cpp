/*
 * Checks that a thread mutex serves its waiters in arrival order, by queueing them one at a time
 * behind a lock the test holds.
 */
#include "core/async/fifo_mutex.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace ov::core::async {
namespace {

TEST(FifoMutex, WaitersTakeTheLockInTheOrderTheyArrived)
{
    constexpr int kWaiters = 5;
    FifoMutex mutex;
    std::vector<int> order;
    mutex.lock();
    {
        std::vector<std::jthread> waiters;
        // queued() includes the holder: waiter 0 brings it to 2, waiter 4 to 6.
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&, i] {
                std::lock_guard guard(mutex);
                order.push_back(i);
            });
            // The next waiter starts only once this one has queued.
            while (mutex.queued() < static_cast<std::uint64_t>(i) + 2)
                std::this_thread::yield();
        }
        // Must come before the scope ends, where the jthreads join waiters that still need the
        // lock.
        mutex.unlock();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(mutex.queued(), 0u);
}

} // namespace
} // namespace ov::core::async
