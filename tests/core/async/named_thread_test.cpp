/*
 * Checks a thread wrapper that carries a name, stops and joins its body when the handle goes, and
 * keeps an escaping exception from ending the process. Bodies report through captured locals.
 * Those are declared before the thread, so they outlive it, and most tests read them after a join
 * or the destructor.
 */
#include "core/log/log.hpp"
#include "core/async/named_thread.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::core::async::test {
namespace {

// Asks the kernel for the calling thread's name, so it has to be called from inside the thread
// body. The buffer is larger than the 16 bytes Linux allows, terminator included.
std::string kernel_thread_name()
{
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(NamedThread, BodyRunsUnderItsWholeNameWhileTheKernelKeepsFifteenBytes)
{
    struct Case {
        std::string name;
        std::string kernel;
    };
    // The first name has 13 characters and fits. The second has 21, and the kernel keeps its first
    // 15.
    for (const Case& c : {Case{"ov-correction", "ov-correction"}, Case{"ov-hotkey-portal-down", "ov-hotkey-porta"}}) {
        std::string seen;
        std::string seen_kernel;
        {
            // The inner scope ends in a join, which makes the plain strings fit to read
            // afterwards.
            NamedThread thread(c.name, [&] {
                seen = ov::log::thread_name();
                seen_kernel = kernel_thread_name();
            });
            EXPECT_EQ(thread.name(), c.name);
        }
        EXPECT_EQ(seen, c.name);
        EXPECT_EQ(seen_kernel, c.kernel);
    }
}

TEST(NamedThread, DestructorStopsTheBodyAndJoinsIt)
{
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    {
        NamedThread thread("ov-layout-watch", [&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested())
                std::this_thread::yield();
            ended = true;
        });
        ASSERT_TRUE(ov::test::wait_until([&] { return started.load(); }));
    }
    // True only if the destructor both requested the stop and waited, since the body loops until
    // asked to stop.
    EXPECT_TRUE(ended);
}

TEST(NamedThread, MoveAssignmentFinishesTheThreadItReplaces)
{
    std::atomic<bool> first_ended{false};
    NamedThread thread("ov-first", [&](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::yield();
        first_ended = true;
    });
    // The assignment has to stop and join the first thread before it returns, or first_ended could
    // still be false on the next line.
    thread = NamedThread("ov-second", [] {});
    EXPECT_TRUE(first_ended);
    EXPECT_EQ(thread.name(), "ov-second");
    thread.join();
    EXPECT_FALSE(thread.joinable());
}

TEST(NamedThread, ExceptionEscapingTheBodyEndsOnlyThatThread)
{
    ov::log::Capture capture;
    NamedThread thread("ov-failing", [] { throw std::runtime_error("device vanished"); });
    thread.join();
    EXPECT_FALSE(thread.joinable());
    // The full list is compared, so one extra record would fail the test. The record names the
    // thread but leaves out the exception's text.
    EXPECT_EQ(capture.records(), (std::vector<ov::log::Record>{
                                     {ov::log::Level::Error, "orvane_lib::startup",
                                      "Unexpected error on thread ov-failing [E-START-07]"}}));
}

TEST(NamedThread, BodyMayDropItsOwnHandle)
{
    std::optional<NamedThread> self;
    std::atomic<bool> go{false};
    std::atomic<bool> dropped{false};
    self.emplace("ov-self", [&] {
        // Waits until emplace has returned, so the optional is not reset while it is still being
        // filled.
        ov::test::wait_until([&] { return go.load(); });
        // A thread cannot join itself, so the handle has to let go of it here, and the body must
        // stay usable for the next line.
        self.reset();
        dropped = true;
    });
    go = true;
    EXPECT_TRUE(ov::test::wait_until([&] { return dropped.load(); }));
}

TEST(NamedThread, TryStartGivesARunningThread)
{
    std::atomic<bool> ran{false};
    auto thread = NamedThread::try_start("ov-desktop-entries", [&] { ran = true; });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace ov::core::async::test
