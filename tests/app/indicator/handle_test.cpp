// The indicator thread: order, delays and the port the recording road calls.

#include "indicator_rig.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/port.hpp"
#include "core/async/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ov::app::indicator::test {
namespace {

// Fails any test that hands it a delay.
recording::Scheduler no_scheduler()
{
    // ADD_FAILURE does not stop the test, so the task is still run at once and a later settle() or
    // check does not fail for a second reason.
    return [](std::chrono::milliseconds, std::function<void()> fire) -> std::shared_ptr<recording::DelayedCall> {
        ADD_FAILURE() << "a zero delay needs no timer";
        fire();
        return nullptr;
    };
}

// The wall clock is fixed at 5000 ms, so nothing in the state depends on when the test runs.
// Leaving out the facts gives their defaults, which the port test below treats as an X11 session.
std::shared_ptr<IndicatorHandle> start(recording::Scheduler scheduler, std::shared_ptr<FakeSurface> surface,
                                       PlatformFacts facts = {})
{
    return IndicatorHandle::start(
        {.facts = facts, .surface = std::move(surface), .scheduler = std::move(scheduler), .wall_clock_ms = [] {
             return 5000.0;
         }});
}

// Waits until every task posted before it has run.
void settle(const IndicatorHandle& handle)
{
    // The question joins the same queue as the posted tasks, so its answer means that those ahead
    // of it are done. The 10 s limit turns a stuck thread into a failure; a failed ASSERT leaves
    // only this helper, not the calling test.
    ASSERT_EQ(handle.ask<bool>([](IndicatorState&) { return true; }, 10s), true);
}

// Each task notes the session id it finds and then writes its own number. Task 0 finds "none",
// task 1 finds "0", and the last, delayed by zero, finds "199", which makes 201 entries with entry
// i holding i - 1.
TEST(IndicatorThread, TasksRunInPostingOrderEachSeeingWhatTheOneBeforeChanged)
{
    auto handle = start(no_scheduler(), std::make_shared<FakeSurface>());
    auto seen = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < 200; ++i)
        handle->post([i, seen](IndicatorState& s) {
            seen->push_back(s.session_id.value_or("none"));
            s.session_id = std::to_string(i);
        });
    // A zero delay has to join the queue directly; going through the scheduler would trip
    // no_scheduler().
    handle->post_after(0ms, [seen](IndicatorState& s) { seen->push_back(*s.session_id); });
    settle(*handle);
    ASSERT_EQ(seen->size(), 201u);
    EXPECT_EQ((*seen)[0], "none");
    for (int i = 1; i < 201; ++i)
        EXPECT_EQ((*seen)[static_cast<std::size_t>(i)], std::to_string(i - 1));
}

TEST(IndicatorThread, ADelayedTaskRunsNoEarlierThanItsDelayOnTheRuntimesTimers)
{
    ov::core::async::Runtime runtime({.workers = 2});
    auto handle = start(recording::runtime_scheduler(runtime), std::make_shared<FakeSurface>());
    auto [sender, receiver] = ov::core::async::BlockingChannel<std::chrono::steady_clock::time_point>::channel();
    // Taken before the task is posted, so the measured span covers the whole delay and a slow
    // machine can only lengthen it. The 30 s below merely bounds a run in which the task never
    // arrives.
    const auto posted = std::chrono::steady_clock::now();
    handle->post_after(150ms, [sender](IndicatorState&) { sender.send(std::chrono::steady_clock::now()); });
    const auto ran = receiver.recv_until(posted + 30s);
    ASSERT_TRUE(ran);
    EXPECT_GE(*ran - posted, 150ms);
}

// The counter belongs to the handle, so a second handle starts again at 1 while the first has
// already reached 2.
TEST(IndicatorThread, SessionIdsCountFromOneForEveryHandle)
{
    auto first = start(no_scheduler(), std::make_shared<FakeSurface>());
    EXPECT_EQ(first->next_session_id(), "indicator-session-1");
    EXPECT_EQ(first->next_session_id(), "indicator-session-2");
    auto second = start(no_scheduler(), std::make_shared<FakeSurface>());
    EXPECT_EQ(second->next_session_id(), "indicator-session-1");
}

TEST(IndicatorPort, AWholeTakeThroughThePortShowsItsStatesInOrder)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    auto surface = std::make_shared<FakeSurface>();
    auto handle = start(scheduler->scheduler(), surface);
    auto port = indicator_port(handle);
    ASSERT_TRUE(port->exists());

    const auto session = port->next_session_id();
    port->begin_session(session, 1234);
    // The flush needs the IndicatorState, which is reached here only from inside a task.
    handle->post([](IndicatorState& s) { flush_indicator_queue(s); });
    port->audio_level(0.25);
    port->pause(true);
    port->pause(false);
    port->schedule_clear(session);
    // The posted tasks must run before time moves, because advance() can fire only delays already
    // given to the manual scheduler. The second settle() then lets the work they release finish.
    settle(*handle);
    scheduler->advance(300ms);
    settle(*handle);
    EXPECT_FALSE(port->temporary_hide(session)) << "an X11 session is not suspended";
    port->end_temporary_hide();
    port->magic_format_diff(session, "hello world", "Hello, world.", false);
    port->processing_complete(session, "processing-complete");
    port->retry_state(true, 2, 3);
    settle(*handle);

    std::vector<std::string> seen;
    // A visual state is reduced to its kind, and other payloads are kept as JSON text, so an audio
    // level of 0.25 reads "audio-levels 0.25".
    for (const auto& [event, payload] : surface->take_events())
        seen.push_back(event + " " + (event == "visual-state" ? payload["kind"].get<std::string>() : payload.dump()));
    // Pausing shows up as "thinking" and resuming as "recording" again. The retry state is still
    // sent after the indicator has been hidden.
    EXPECT_EQ(
        seen,
        (std::vector<std::string>{
            "visual-state recording",
            R"(waveform-gradient {"color1Enabled":true,"color1":"#8921e4","color2Enabled":true,"color2":"#c9a2f2"})",
            "audio-levels 0.25",
            "visual-state thinking",
            "visual-state recording",
            "visual-state processing",
            "visual-state magicFormatted",
            "visual-state hidden",
            R"(retry-state {"isRetrying":true,"attempt":2,"maxRetries":3})",
        }));
}

// While the hide lasts, an insertion failure does not bring the indicator up. The same failure
// sent again after the hide has ended does, so the suspension is the only difference between the
// two checks.
TEST(IndicatorPort, OnWaylandTheInsertionHideSuspendsShowsUntilItEnds)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    auto surface = std::make_shared<FakeSurface>();
    auto handle = start(scheduler->scheduler(), surface, {.wayland_session = true, .native_wayland_ui = true});
    auto port = indicator_port(handle);
    const auto session = port->next_session_id();
    port->begin_session(session, 1);
    EXPECT_TRUE(port->temporary_hide(session));
    port->insertion_failure(session, {.kind = "generic", .title = "T", .body = "B", .duration_ms = 10});
    settle(*handle);
    // A timed-out question counts as shown here and as not shown in the last check, so a missing
    // answer fails either one.
    EXPECT_FALSE(handle->ask<bool>([](IndicatorState& s) { return s.shown; }, 10s).value_or(true));
    port->end_temporary_hide();
    port->insertion_failure(session, {.kind = "generic", .title = "T", .body = "B", .duration_ms = 10});
    settle(*handle);
    EXPECT_TRUE(handle->ask<bool>([](IndicatorState& s) { return s.shown; }, 10s).value_or(false));
}

} // namespace
} // namespace ov::app::indicator::test
