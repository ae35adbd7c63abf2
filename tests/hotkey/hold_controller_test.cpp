#include "hotkey/hold_controller.hpp"

#include "core/async/named_thread.hpp"
#include "core/log/log.hpp"
#include "fake_handler.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace {

using namespace ov::hotkey;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;
using State = HoldController::State;

class FakeClock final : public MonotonicClock {
public:
    // Starts at the real clock's now, so a timer thread's waits end in real time too.
    Instant now() const override { return base_ + std::chrono::nanoseconds(offset_.load()); }
    void set(std::chrono::nanoseconds since_start) { offset_ = since_start.count(); }

private:
    Instant base_ = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> offset_ = 0;
};

class HoldControllerTest : public testing::Test {
protected:
    explicit HoldControllerTest(bool toggle = false)
        : controller(handler, toggle, clock)
    {
    }

    void press(std::chrono::nanoseconds at, bool second = false)
    {
        clock->set(at);
        controller.press(second);
    }
    void release(std::chrono::nanoseconds at, bool second = false)
    {
        clock->set(at);
        controller.release(second);
    }
    std::optional<Instant> step(std::chrono::nanoseconds at)
    {
        clock->set(at);
        return controller.timer_step();
    }
    std::vector<std::string> logged() const
    {
        std::vector<std::string> lines;
        for (const auto& record : capture.records())
            if (record.target == "ov_hotkey::service::controller" && record.level == ov::log::Level::Info)
                lines.push_back(record.message);
        return lines;
    }
    // A hold-mode take started by the recording hotkey at 0 and tapped for 100 ms.
    void tap_once()
    {
        press(0ms);
        release(100ms);
        ASSERT_EQ(controller.state(), State::TapPending);
        handler->take();
    }
    // Locked on by a tap and a second press at 300 ms, which is then released.
    void lock_on()
    {
        tap_once();
        press(300ms);
        release(400ms);
        ASSERT_EQ(controller.state(), State::Locked);
        handler->take();
    }

    ov::log::Capture capture;
    std::shared_ptr<test::FakeHandler> handler = std::make_shared<test::FakeHandler>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    HoldController controller;
};

TEST_F(HoldControllerTest, LongHoldStartsOnPressAndStopsOnRelease)
{
    press(0ms);
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
    EXPECT_EQ(controller.state(), State::Holding);
    release(1s);
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
    EXPECT_EQ(controller.state(), State::Idle);
    EXPECT_EQ(logged(), (Calls{"hotkey pressed; starting recording (hold)", "stopping recording (hold)"}));
}

TEST_F(HoldControllerTest, HoldOfExactlyTheQuickTapLimitStops)
{
    press(0ms);
    release(250ms);
    EXPECT_EQ(handler->take(), (Calls{"held", "start", "released", "stop"}));
    EXPECT_EQ(step(10s), std::nullopt);
    EXPECT_TRUE(handler->take().empty());
}

TEST_F(HoldControllerTest, LoneQuickTapIsDiscardedWhenItsWindowPasses)
{
    press(0ms);
    release(249ms);
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
    EXPECT_EQ(controller.state(), State::TapPending);

    const auto pending = step(548ms); // 299 ms after the release: still waiting
    EXPECT_EQ(pending, clock->now() + 1ms);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(step(549ms), std::nullopt);
    EXPECT_EQ(handler->take(), (Calls{"released", "cancel"}));
    EXPECT_EQ(controller.state(), State::Idle);
    EXPECT_EQ(logged().back(), "lone quick tap; discarding the recording (hold)");
}

TEST_F(HoldControllerTest, ExpiredTapWithNothingRecordingOnlyClearsTheHeldFlag)
{
    tap_once();
    handler->recording = false; // the take ended by itself meanwhile
    step(1s);
    EXPECT_EQ(handler->take(), (Calls{"released"}));
    EXPECT_NE(logged().back(), "lone quick tap; discarding the recording (hold)");
}

TEST_F(HoldControllerTest, SecondPressWithinTheTapWindowLocksTheTakeOn)
{
    tap_once();
    press(300ms); // 200 ms after the release
    EXPECT_EQ(controller.state(), State::Locked);
    release(2s);
    step(5s);
    EXPECT_TRUE(handler->take().empty()); // neither the release nor the timer stops it
    EXPECT_EQ(controller.state(), State::Locked);
    EXPECT_EQ(logged().back(), "double-press; recording locked on (hold)");
}

TEST_F(HoldControllerTest, LockedTakeStopsOnTwoPressesAtMostThreeHundredMillisecondsApart)
{
    lock_on();
    press(1000ms);
    release(1050ms);
    EXPECT_TRUE(handler->take().empty());
    press(1300ms);
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
    EXPECT_EQ(controller.state(), State::Idle);
    const auto lines = logged();
    EXPECT_EQ(lines[lines.size() - 2], "double-press; stopping locked recording (hold)");
    EXPECT_EQ(lines.back(), "stopping recording (hold)");
}

TEST_F(HoldControllerTest, LockedPressesThreeHundredAndOneMillisecondsApartStartOver)
{
    lock_on();
    press(1000ms);
    release(1050ms);
    press(1301ms);
    release(1350ms);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(controller.state(), State::Locked);
    press(1601ms); // 300 ms after the press that became the new first one
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
}

TEST_F(HoldControllerTest, LockedPressesOfTheTwoHotkeysDoNotStop)
{
    lock_on();
    press(1000ms);
    release(1010ms);
    press(1100ms, true);
    release(1110ms, true);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(controller.state(), State::Locked);
}

TEST_F(HoldControllerTest, LockedPressWhenTheClockReadsEarlierStops)
{
    lock_on();
    press(1000ms);
    release(1010ms);
    press(900ms);
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
}

TEST_F(HoldControllerTest, OtherKeyWhileHeldCancelsAndTheNextReleaseIsSwallowed)
{
    press(0ms);
    handler->take();
    controller.other_key();
    EXPECT_EQ(handler->take(), (Calls{"released", "cancel"}));
    EXPECT_EQ(controller.state(), State::Idle);
    EXPECT_EQ(logged().back(), "another key pressed while holding the hotkey; cancelling dictation (hold)");

    release(2s);
    EXPECT_TRUE(handler->take().empty());
    press(3s); // only that one release was swallowed
    release(4s);
    EXPECT_EQ(handler->take(), (Calls{"held", "start", "released", "stop"}));
}

TEST_F(HoldControllerTest, OtherKeyWhileTheLockingPressIsHeldCancels)
{
    tap_once();
    press(300ms);
    controller.other_key();
    EXPECT_EQ(handler->take(), (Calls{"released", "cancel"}));
    EXPECT_EQ(controller.state(), State::Idle);
}

TEST_F(HoldControllerTest, OtherKeyWhileLockedAndReleasedOnlyForgetsTheFirstStopPress)
{
    lock_on();
    press(1000ms);
    release(1010ms);
    controller.other_key();
    press(1100ms);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(controller.state(), State::Locked);
}

TEST_F(HoldControllerTest, KeyRepeatWhileHeldIsIgnored)
{
    press(0ms);
    press(500ms);
    press(600ms);
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
    release(700ms);
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
}

TEST_F(HoldControllerTest, TapOfOneHotkeyThenThePressOfTheOtherDiscardsTheTapAndStartsAgain)
{
    tap_once();
    press(200ms, true);
    EXPECT_EQ(handler->take(), (Calls{"released", "cancel", "held", "start"}));
    EXPECT_EQ(controller.state(), State::Holding);
    const auto lines = logged();
    EXPECT_EQ(lines[lines.size() - 2], "lone quick tap; discarding the recording (hold)");
}

TEST_F(HoldControllerTest, PressWhileThePreviousTakeIsProcessedStartsNothing)
{
    handler->processing = 1;
    press(0ms);
    release(1s);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(logged(), (Calls{"ignoring hotkey press while processing the previous recording"}));
}

TEST_F(HoldControllerTest, ReleaseWhileTheTakeIsStillStartingAsksForAStopAfterStart)
{
    press(0ms);
    handler->recording = false;
    handler->starting = true;
    release(1s);
    EXPECT_EQ(handler->take(), (Calls{"held", "start", "released", "stop-after-start"}));
    EXPECT_EQ(logged().back(), "recording still starting; will stop after start completes (hold)");
}

TEST_F(HoldControllerTest, ResetStopsAHeldTakeAndLeavesAnIdleOneAlone)
{
    controller.reset();
    EXPECT_TRUE(handler->take().empty());
    press(0ms);
    handler->take();
    controller.reset();
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
    press(5s); // held was cleared: this is a new press, not a repeat
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
}

TEST_F(HoldControllerTest, ResetWithNothingRecordingOnlyClearsTheHeldFlag)
{
    tap_once();
    handler->recording = false;
    controller.reset();
    EXPECT_EQ(handler->take(), (Calls{"released"}));
    EXPECT_EQ(step(10s), std::nullopt);
}

TEST_F(HoldControllerTest, CancelAndRepastePressesPassStraightThrough)
{
    lock_on();
    controller.on_hotkey_event(HotkeyEventKind::Pressed, kCancelHotkeyId);
    controller.on_hotkey_event(HotkeyEventKind::Released, kCancelHotkeyId);
    controller.on_hotkey_event(HotkeyEventKind::Pressed, kRepasteHotkeyId);
    controller.on_hotkey_event(HotkeyEventKind::Released, kRepasteHotkeyId);
    controller.on_hotkey_event(HotkeyEventKind::OtherKey, kRepasteHotkeyId);
    controller.on_hotkey_event(HotkeyEventKind::Pressed, 9);
    EXPECT_EQ(handler->take(), (Calls{"cancel", "repaste"}));
    EXPECT_EQ(controller.state(), State::Locked);
}

TEST_F(HoldControllerTest, EventsOfTheSecondHotkeyDriveTheControllerAsTheSecond)
{
    clock->set(0ms);
    controller.on_hotkey_event(HotkeyEventKind::Pressed, kSecondHotkeyId);
    clock->set(100ms);
    controller.on_hotkey_event(HotkeyEventKind::Released, kSecondHotkeyId);
    clock->set(200ms);
    controller.on_hotkey_event(HotkeyEventKind::Pressed, kSecondHotkeyId);
    EXPECT_EQ(controller.state(), State::Locked);
    controller.on_hotkey_event(HotkeyEventKind::OtherKey, kSecondHotkeyId);
    EXPECT_EQ(controller.state(), State::Idle);
}

TEST_F(HoldControllerTest, TimerThreadDiscardsALoneQuickTap)
{
    ov::core::async::NamedThread timers("ov-hotkey-timers", [this](std::stop_token stop) { controller.run_timer(stop); });
    press(0ms);
    release(100ms);
    clock->set(1s);
    EXPECT_TRUE(ov::test::wait_until([&] { return controller.state() == State::Idle; }));
    EXPECT_EQ(handler->take(), (Calls{"held", "start", "released", "cancel"}));
}

class ToggleModeTest : public HoldControllerTest {
protected:
    ToggleModeTest() : HoldControllerTest(true) {}
};

TEST_F(ToggleModeTest, PressStartsAndTheNextPressStops)
{
    press(0ms);
    release(10ms);
    controller.other_key();
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
    press(50ms); // quicker than any tap: toggle mode has no taps
    release(60ms);
    EXPECT_EQ(handler->take(), (Calls{"released", "stop"}));
    EXPECT_EQ(step(10s), std::nullopt);
    EXPECT_EQ(controller.state(), State::Idle);
    EXPECT_EQ(logged(), (Calls{"hotkey pressed; starting recording", "hotkey pressed; stopping recording"}));
}

TEST_F(ToggleModeTest, PressWhileStartingAsksForAStopAfterStart)
{
    handler->starting = true;
    handler->recording = true;
    press(0ms);
    EXPECT_EQ(handler->take(), (Calls{"stop-after-start"}));
    EXPECT_EQ(logged(), (Calls{"hotkey pressed during startup; will stop after start completes"}));
}

TEST_F(ToggleModeTest, PressWhileThePreviousTakeIsProcessedStartsNothing)
{
    handler->processing = 2;
    press(0ms);
    EXPECT_TRUE(handler->take().empty());
    EXPECT_EQ(logged(), (Calls{"ignoring hotkey press while processing the previous recording"}));
}

TEST_F(ToggleModeTest, KeyRepeatIsIgnored)
{
    press(0ms);
    press(30ms);
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
}

TEST_F(HoldControllerTest, TogglePressUsesTheToggleRulesInHoldMode)
{
    controller.toggle_press();
    controller.toggle_press();
    EXPECT_EQ(handler->take(), (Calls{"held", "start", "released", "stop"}));
    EXPECT_EQ(controller.state(), State::Idle);
}

} // namespace
