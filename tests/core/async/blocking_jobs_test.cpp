/*
 * Follows a set of jobs on a runtime's blocking threads, above all what close() waits for. Jobs
 * are held on latches so that they are surely unfinished when the set closes or the runtime stops.
 * Counters and results then show whether close() returned too early.
 */
#include "core/async/blocking_jobs.hpp"

#include "async_test_support.hpp"

#include <atomic>
#include <latch>

namespace ov::core::async::test {
namespace {

using BlockingJobsTest = AsyncTest;

TEST_F(BlockingJobsTest, CloseWaitsForEveryStartedJobAndRefusesNewOnes)
{
    std::latch release(1);
    std::atomic<int> finished{0};
    BlockingJobs jobs(runtime);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(jobs.run([&] {
            release.wait();
            ++finished;
        }));
    ASSERT_TRUE(ov::test::wait_until([&] { return jobs.running() == 3; }));
    // close() blocks this thread until the jobs end, and they cannot end before the latch opens,
    // so another thread opens it.
    std::thread opener([&] { release.count_down(); });
    jobs.close();
    opener.join();
    EXPECT_EQ(finished, 3);
    EXPECT_EQ(jobs.running(), 0u);
    EXPECT_FALSE(jobs.run([&] { ++finished; }));
    EXPECT_EQ(finished, 3);
}

TEST_F(BlockingJobsTest, ASubmittedJobHandsBackItsResult)
{
    BlockingJobs jobs(runtime);
    auto answer = jobs.submit([] { return 42; });
    EXPECT_EQ(answer.get(), 42);
}

TEST_F(BlockingJobsTest, AJobThatClosesItsOwnSetWaitsOnlyForTheOthers)
{
    auto jobs = std::make_shared<BlockingJobs>(runtime);
    std::latch other_running(1), release(1);
    std::atomic<bool> other_done{false};
    ASSERT_TRUE(jobs->run([&] {
        other_running.count_down();
        release.wait();
        other_done = true;
    }));
    // The other job must be inside its body first, so that close() has something to wait for.
    other_running.wait();
    auto closed = jobs->submit([&] {
        release.count_down();
        // If close() counted the calling job too, it would wait for itself for ever. The flag is
        // read after it returns, so true means the other job had ended.
        jobs->close();
        return other_done.load();
    });
    EXPECT_TRUE(closed.get()) << "close returned before the other job ended";
}

TEST_F(BlockingJobsTest, AJobDroppedByAStoppingRuntimeCountsAsEnded)
{
    auto small =
        std::make_unique<Runtime>(RuntimeOptions{.workers = 2, .blocking_threads = 1, .max_blocking_threads = 1});
    BlockingJobs jobs(*small);
    std::latch release(1);
    ASSERT_TRUE(jobs.run([&] { release.wait(); }));
    auto queued = jobs.submit([] { return 1; }); // waits behind the first on the pool's one thread
    std::thread stopper([&] { small.reset(); });
    release.count_down();
    stopper.join();
    // The queued job may be dropped without running; close() would hang here if such a job still
    // counted as running.
    jobs.close();
    EXPECT_EQ(jobs.running(), 0u);
    (void)queued;
}

} // namespace
} // namespace ov::core::async::test
