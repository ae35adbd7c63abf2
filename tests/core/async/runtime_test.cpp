/*
 * Exercises the runtime as a whole: coroutines on named workers, jobs on a separate blocking pool,
 * and handles that join, abort or detach a task. Failures are followed to where they surface,
 * which is the caller of block_on, the joiner of a spawned task, or the log. The last tests stop a
 * runtime with work still pending and check that it neither hangs nor leaves a coroutine frame
 * behind. Locals used by jobs or tasks have to outlive them, which is why many tests wait for a
 * final flag.
 */
#include "core/async/async_mutex.hpp"
#include "core/async/cancellation.hpp"
#include "core/log/log.hpp"
#include "core/async/one_shot.hpp"
#include "core/async/runtime.hpp"
#include "core/async/timeout.hpp"
#include "core/async/watch.hpp"

#include "async_test_support.hpp"

#include <asio/post.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::core::async::test {
namespace {

using RuntimeTest = AsyncTest;

// The name is read when the coroutine runs, so it belongs to the worker that resumed it and not to
// the caller.
asio::awaitable<std::string> current_thread_name()
{
    co_return ov::log::thread_name();
}

// The co_return is never reached, but it makes this a coroutine: the exception is thrown when the
// task runs, not when the function is called.
asio::awaitable<int> throws_out_of_range()
{
    throw std::out_of_range("index 9");
    co_return 0;
}

// Matches the message by its start and end, because the part between them depends on which worker
// ran the task.
bool logged_task_failure(const ov::log::Capture& capture)
{
    for (const auto& record : capture.records())
        if (record.level == ov::log::Level::Error && record.target == "orvane_lib::runtime" &&
            record.message.starts_with("Unexpected error on thread ov-runtime-") &&
            record.message.ends_with(" [E-START-07]"))
            return true;
    return false;
}

TEST_F(RuntimeTest, TasksAndBlockingJobsRunOnNamedThreads)
{
    EXPECT_TRUE(run(current_thread_name()).starts_with("ov-runtime-"));
    auto blocking = run([](Runtime& rt) -> asio::awaitable<std::string> {
        co_return co_await rt.spawn_blocking([] { return ov::log::thread_name(); });
    }(runtime));
    EXPECT_TRUE(blocking.starts_with("ov-blocking-")) << blocking;
}

TEST_F(RuntimeTest, BlockingJobExceptionReachesItsAwaiter)
{
    auto message = run([](Runtime& rt) -> asio::awaitable<std::string> {
        try {
            // The exception crosses from the blocking thread to the awaiting coroutine with its
            // type intact, so the catch clause below can match it.
            co_await rt.spawn_blocking([] { throw std::runtime_error("keyring locked"); });
        } catch (const std::runtime_error& error) {
            co_return error.what();
        }
        co_return "no exception";
    }(runtime));
    EXPECT_EQ(message, "keyring locked");
}

TEST_F(RuntimeTest, AbandonedWaitForABlockingJobLetsTheJobFinish)
{
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto job = [&] {
        ov::test::wait_until([&] { return release.load(); }, kNever, 1ms);
        finished = true;
        return 1;
    };
    auto waited = run([](Runtime& rt, decltype(job) work) -> asio::awaitable<bool> {
        auto blocking = rt.spawn_blocking(work);
        // The limit bounds the wait, not the job: a running blocking job cannot be interrupted and
        // goes on holding its pool thread.
        auto bounded = with_timeout(std::move(blocking), kShort);
        co_return (co_await std::move(bounded)).has_value();
    }(runtime, job));
    EXPECT_FALSE(waited);
    // The job still uses the test's atomics, so the test lets it go and sees it finish before they
    // are destroyed.
    release = true;
    EXPECT_TRUE(ov::test::wait_until([&] { return finished.load(); }));
}

TEST_F(RuntimeTest, AbortedTaskStopsWaitingForItsBlockingJob)
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto job = [&] {
        started = true;
        ov::test::wait_until([&] { return release.load(); }, kNever, 1ms);
        finished = true;
    };
    // The job is passed by value, so the frame owns a copy after this statement's temporaries are
    // gone; its captures still refer to the test's atomics.
    auto task = runtime.spawn([](Runtime& rt, decltype(job) work) -> asio::awaitable<void> {
        co_await rt.spawn_blocking(work);
    }(runtime, job));
    // Aborting before this point could hit a task that had not handed out its job yet.
    ASSERT_TRUE(ov::test::wait_until([&] { return started.load(); }));
    task.abort();
    auto outcome = run(task.join());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, TaskError::Kind::Cancelled);
    // The job cannot finish before release is set, so the join above did not wait for it.
    EXPECT_FALSE(finished) << "the task ended before its job";
    release = true;
    EXPECT_TRUE(ov::test::wait_until([&] { return finished.load(); }));
}

TEST_F(RuntimeTest, BlockOnRethrowsTheTasksOwnException)
{
    ov::log::Capture capture;
    // Through block_on the exception arrives with its own type, whereas a joined handle reports it
    // as a TaskError.
    EXPECT_THROW(run(throws_out_of_range()), std::out_of_range);
    EXPECT_FALSE(logged_task_failure(capture)) << "the caller got it: nothing escaped";
    EXPECT_EQ(run(current_thread_name()).substr(0, 11), "ov-runtime-") << "the runtime goes on";
}

TEST_F(RuntimeTest, ExceptionEscapingASpawnedTaskEndsOnlyThatTask)
{
    ov::log::Capture capture;
    auto failed = runtime.spawn(throws_out_of_range());
    auto outcome = run(failed.join());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, TaskError::Kind::Failed);
    EXPECT_EQ(outcome.error().message, "index 9");
    EXPECT_TRUE(failed.is_finished());
    // A spawned task's failure is logged even though the handle reports it as well. The
    // exception's text appears in a Debug record, while the Error record names the thread.
    EXPECT_TRUE(logged_task_failure(capture));
    EXPECT_TRUE(capture.contains(ov::log::Level::Debug, "index 9"));

    // A detached failing task takes nothing down either.
    runtime.spawn(throws_out_of_range());
    EXPECT_FALSE(run(current_thread_name()).empty());
}

TEST_F(RuntimeTest, HandlerThatThrowsDoesNotEndItsWorker)
{
    ov::log::Capture capture;
    std::atomic<int> thrown{0};
    // More throwing handlers than workers: every worker meets one.
    for (int i = 0; i < 10; ++i)
        asio::post(runtime.executor(), [&] {
            ++thrown;
            throw std::runtime_error("stray handler");
        });
    ASSERT_TRUE(ov::test::wait_until([&] { return thrown == 10; }));
    // Ten throws have met the fixture's three workers. If a throw ended its worker, none would be
    // left and run() would hang.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(run(current_thread_name()).starts_with("ov-runtime-"));
    // Polled because the handler counts before it throws: reaching 10 does not mean that the last
    // exception has been logged.
    EXPECT_TRUE(ov::test::wait_until([&] { return capture.contains(ov::log::Level::Debug, "stray handler"); }));
}

TEST_F(RuntimeTest, AbortEndsAWaitingTaskAsCancelled)
{
    ov::log::Capture capture;
    // Nobody cancels this source, so the abort is what ends the task.
    CancellationSource never;
    auto task = runtime.spawn(never.token().cancelled());
    task.abort();
    auto outcome = run(task.join());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, TaskError::Kind::Cancelled);
    task.abort(); // after the end: nothing happens
    EXPECT_FALSE(logged_task_failure(capture)) << "an aborted task is no failure";
}

TEST_F(RuntimeTest, BoundedJoinLeavesASlowTaskRunningInTheBackground)
{
    auto [gate, opened] = OneShot<int>::channel();
    auto slow = runtime.spawn([](OneShot<int>::Receiver in) -> asio::awaitable<int> {
        // -1 would mean that the gate closed without a value, which keeps that case apart from the
        // expected 3.
        co_return (co_await in.recv()).value_or(-1);
    }(std::move(opened)));
    // The time limit gives up on the join, not on the task. The handle stays usable and is joined
    // again below.
    EXPECT_EQ(run(with_timeout(slow.join(), kShort)), std::unexpected(TimedOut{}));
    EXPECT_FALSE(slow.is_finished());
    gate.send(3);
    EXPECT_EQ(run(slow.join()), 3);
}

TEST_F(RuntimeTest, DroppedHandleDetachesTheTask)
{
    auto [gate, opened] = OneShot<int>::channel();
    // With the handle dropped, the result needs its own channel back: 4 sent in gives 8, while a
    // gate closed unsent would give -2.
    auto [result, doubled] = OneShot<int>::channel();
    runtime.spawn([](OneShot<int>::Receiver in, OneShot<int>::Sender out) -> asio::awaitable<void> {
        out.send((co_await in.recv()).value_or(-1) * 2);
    }(std::move(opened), std::move(result)));
    gate.send(4);
    EXPECT_EQ(doubled.recv_for(kNever), 8);
}

TEST_F(RuntimeTest, BlockOnIsRefusedOnAWorker)
{
    auto outcome = run([](Runtime& rt) -> asio::awaitable<bool> {
        try {
            // Waiting here would block a worker that the awaited task may itself need, so the call
            // throws logic_error instead.
            rt.block_on(current_thread_name());
        } catch (const std::logic_error&) {
            co_return true;
        }
        co_return false;
    }(runtime));
    EXPECT_TRUE(outcome);
    // The test's own thread is no worker, which is why run() may block on it.
    EXPECT_FALSE(Runtime::on_worker_thread());
}

TEST(RuntimePool, BlockingPoolGrowsWhileEveryThreadIsBusy)
{
    Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 1, .max_blocking_threads = 4});
    constexpr int kJobs = 3;
    std::atomic<int> started{0};
    // Each job holds its thread until all have started: only a grown pool gets there.
    auto job = [&] {
        ++started;
        // The limit keeps a pool that fails to grow from hanging the test: the first job would
        // give up and return 1 instead of 3.
        ov::test::wait_until([&] { return started == kJobs; }, 30s, 1ms);
        return started.load();
    };
    auto all = runtime.block_on([](Runtime& rt, decltype(job) work) -> asio::awaitable<std::vector<int>> {
        std::vector<JoinHandle<int>> jobs;
        // Each job gets a task of its own so that they wait side by side. Awaiting them in turn
        // would start the second only after the first had given up.
        for (int i = 0; i < kJobs; ++i)
            jobs.push_back(rt.spawn(rt.spawn_blocking(work)));
        std::vector<int> seen;
        for (auto& j : jobs)
            seen.push_back((co_await j.join()).value_or(-1));
        co_return seen;
    }(runtime, job));
    // Three entries, each 3: every job saw all three started.
    EXPECT_EQ(all, (std::vector<int>(kJobs, kJobs)));
    EXPECT_GE(runtime.blocking_thread_count(), 3u);
}

TEST(RuntimeStop, StopsWithTasksWaitingQueuedAndDetached)
{
    // Declared outside the scope so that the handle outlives the runtime it came from.
    std::optional<JoinHandle<void>> kept;
    {
        Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 1});
        // Sleeps for an hour, so the destructor must drop this task and not wait for it.
        kept = runtime.spawn(sleep_for(kNever));
        for (int i = 0; i < 50; ++i)
            runtime.spawn(current_thread_name());
        std::atomic<bool> ran{false};
        // A round trip through a worker and the blocking pool shows that both are running before
        // the stop.
        runtime.block_on([](Runtime& rt, std::atomic<bool>& flag) -> asio::awaitable<void> {
            co_await rt.spawn_blocking([&] { flag = true; });
        }(runtime, ran));
        EXPECT_TRUE(ran);
    }
    // The sleeper was dropped, not completed, so its handle does not report it as finished.
    EXPECT_FALSE(kept->is_finished());
}

// Counts the destruction of the frame that holds it.
struct FrameProbe {
    // Refers to a counter outside the frame, because it is written while the frame is being
    // destroyed.
    std::atomic<int>& destroyed;
    ~FrameProbe() { ++destroyed; }
};

// One way for a task to wait for ever, its frame holding a probe.
using ForeverWait = std::function<asio::awaitable<void>(std::atomic<int>& started, std::atomic<int>& destroyed)>;

TEST(RuntimeStop, DestroysTheFramesOfTasksThatNeverResume)
{
    // Each waits on something only its own frame can wake, the frame holds
    // the primitive and the primitive holds the frame, or on something that
    // outlives the runtime.
    auto [outliving_sender, outliving] = OneShot<int>::channel();
    AsyncMutex held;
    // Kept until the test ends, so a task waiting for this mutex is never handed the lock.
    auto held_guard = held.try_lock();
    ASSERT_TRUE(held_guard);
    const std::vector<std::pair<std::string, ForeverWait>> waits{
        {"a one-shot whose sender it keeps",
         [](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             // Declared first in the frame and therefore destroyed last, after the channel ends
             // below it.
             FrameProbe probe{destroyed};
             auto [sender, receiver] = OneShot<int>::channel();
             // Counted just before the wait, which tells the test that the frame and its probe
             // exist.
             ++started;
             co_await receiver.recv();
         }},
        {"a watch whose sender it keeps",
         [](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             auto [sender, receiver] = Watch<int>::channel(0);
             ++started;
             co_await receiver.changed();
         }},
        {"a cancellation never requested",
         [](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             CancellationSource never;
             ++started;
             co_await never.token().cancelled();
         }},
        {"a mutex held outside",
         [&held](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             ++started;
             // The mutex outlives the runtime, so destroying the frame has to end its place in a
             // queue that lives on.
             auto guard = co_await held.lock();
         }},
        {"a one-shot that outlives the runtime",
         [&outliving](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             ++started;
             // The matching sender lives as long as the test, so this receive cannot end early
             // with Closed.
             co_await outliving.recv();
         }},
        {"a timer",
         [](std::atomic<int>& started, std::atomic<int>& destroyed) -> asio::awaitable<void> {
             FrameProbe probe{destroyed};
             ++started;
             co_await sleep_for(kNever);
         }},
    };
    for (const auto& [name, wait] : waits) {
        SCOPED_TRACE(name);
        std::atomic<int> started{0};
        // Both counters are declared before the runtime, since its destructor is what destroys the
        // frames that write to them.
        std::atomic<int> destroyed{0};
        std::optional<JoinHandle<void>> kept;
        {
            Runtime runtime(RuntimeOptions{.workers = 2, .blocking_threads = 1});
            // The same wait runs twice, once with its handle kept and once detached, because a
            // kept handle must not keep the frame alive.
            kept = runtime.spawn(wait(started, destroyed));
            runtime.spawn(wait(started, destroyed));
            ASSERT_TRUE(ov::test::wait_until([&] { return started == 2; }));
            EXPECT_EQ(destroyed, 0);
        }
        // Two tasks were started, so 2 means that both frames are gone and neither was destroyed
        // twice.
        ASSERT_EQ(destroyed, 2) << "every frame is destroyed when the runtime stops";
        EXPECT_FALSE(kept->is_finished());
        // The old runtime can no longer run anything, so the join is awaited on a new one. It has
        // to end as Cancelled and not wait for a task that will never finish.
        Runtime other(RuntimeOptions{.workers = 2, .blocking_threads = 1});
        auto outcome = other.block_on(kept->join());
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind, TaskError::Kind::Cancelled);
    }
}

} // namespace
} // namespace ov::core::async::test
