#include "hotkey/hold_controller.hpp"

#include "core/log/log.hpp"

namespace ov::hotkey {

namespace {

const ov::log::Logger& controller_log()
{
    static const auto logger = ov::log::get("ov_hotkey::service::controller");
    return *logger;
}

// A clock that reads earlier than the mark counts as no time at all.
std::chrono::nanoseconds since(Instant mark, Instant now)
{
    return now >= mark ? now - mark : std::chrono::nanoseconds::zero();
}

} // namespace

HoldController::HoldController(std::shared_ptr<HotkeyHandler> handler, bool toggle_mode,
                               std::shared_ptr<const MonotonicClock> clock)
    : handler_(std::move(handler)), clock_(std::move(clock)), toggle_mode_(toggle_mode)
{
}

void HoldController::on_hotkey_event(HotkeyEventKind kind, std::uint32_t id)
{
    const bool recording_hotkey = id == kRecordingHotkeyId || id == kSecondHotkeyId;
    switch (kind) {
    case HotkeyEventKind::Pressed:
        if (recording_hotkey)
            press(id == kSecondHotkeyId);
        else if (id == kCancelHotkeyId)
            handler_->cancel_dictation();
        else if (id == kRepasteHotkeyId)
            handler_->repaste_last_dictation();
        return;
    case HotkeyEventKind::Released:
        if (recording_hotkey)
            release(id == kSecondHotkeyId);
        return;
    case HotkeyEventKind::OtherKey:
        if (recording_hotkey)
            other_key();
        return;
    }
}

void HoldController::press(bool second)
{
    const bool toggle = toggle_mode();
    {
        std::lock_guard lock(mutex_);
        changed();
        apply_press(second, toggle);
    }
    wake_.notify_all();
}

void HoldController::apply_press(bool second, bool toggle)
{
    const auto now = clock_->now();
    if (held_)
        return; // a key repeat
    held_ = true;
    if (toggle) {
        toggle_rule();
        return;
    }
    press_at_ = now;
    switch (state_) {
    case State::TapPending:
        if (tap_origin_ != second) {
            // The pending tap was the other hotkey's: it is discarded, and this press starts afresh.
            discard_tap();
            idle_press();
        } else {
            tap_deadline_.reset();
            state_ = State::Locked;
            tap_origin_.reset();
            locking_press_held_ = true;
            last_locked_press_.reset();
            controller_log().info("double-press; recording locked on (hold)");
        }
        return;
    case State::Locked:
        if (!last_locked_press_ || last_locked_press_->second != second) {
            last_locked_press_ = LockedPress{now, second};
        } else if (since(last_locked_press_->at, now) <= kStopDoublePress) {
            controller_log().info("double-press; stopping locked recording (hold)");
            state_ = State::Idle;
            last_locked_press_.reset();
            stop_step();
        } else {
            last_locked_press_ = LockedPress{now, second};
        }
        return;
    case State::Idle:
    case State::Holding: idle_press(); return;
    }
}

void HoldController::release(bool second)
{
    const bool toggle = toggle_mode();
    {
        std::lock_guard lock(mutex_);
        changed();
        held_ = false;
        if (!toggle) {
            locking_press_held_ = false;
            if (skip_next_release_) {
                skip_next_release_ = false;
            } else if (state_ == State::Holding) {
                const auto now = clock_->now();
                if (press_at_ && since(*press_at_, now) < kQuickTap) {
                    state_ = State::TapPending;
                    tap_origin_ = second;
                    tap_deadline_ = now + kTapWindow;
                } else {
                    state_ = State::Idle;
                    stop_step();
                }
            }
        }
    }
    wake_.notify_all();
}

void HoldController::other_key()
{
    const bool toggle = toggle_mode();
    {
        std::lock_guard lock(mutex_);
        changed();
        if (!toggle) {
            if (state_ == State::Holding || (state_ == State::Locked && locking_press_held_)) {
                controller_log().info("another key pressed while holding the hotkey; cancelling dictation (hold)");
                state_ = State::Idle;
                locking_press_held_ = false;
                skip_next_release_ = true;
                handler_->set_hotkey_held(false);
                handler_->cancel_dictation();
            } else if (state_ == State::Locked) {
                last_locked_press_.reset(); // a stop double press must start over
            }
        }
    }
    wake_.notify_all();
}

void HoldController::toggle_press()
{
    {
        std::lock_guard lock(mutex_);
        changed();
        toggle_rule();
    }
    wake_.notify_all();
}

void HoldController::reset()
{
    {
        std::lock_guard lock(mutex_);
        changed();
        const auto old = state_;
        tap_deadline_.reset();
        last_locked_press_.reset();
        held_ = false;
        locking_press_held_ = false;
        skip_next_release_ = false;
        tap_origin_.reset();
        state_ = State::Idle;
        if (old != State::Idle)
            stop_step();
    }
    wake_.notify_all();
}

std::optional<Instant> HoldController::timer_step()
{
    std::lock_guard lock(mutex_);
    expire_tap(clock_->now());
    return tap_deadline_;
}

void HoldController::run_timer(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        expire_tap(clock_->now());
        const auto seen = changes_;
        const auto woken = [&] { return changes_ != seen; };
        if (tap_deadline_)
            wake_.wait_until(lock, stop, *tap_deadline_, woken);
        else
            wake_.wait(lock, stop, woken);
    }
}

HoldController::State HoldController::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void HoldController::toggle_rule()
{
    // Starting is asked before running: a press during the start stops it once it is up.
    if (handler_->is_recording_starting()) {
        controller_log().info("hotkey pressed during startup; will stop after start completes");
        handler_->set_stop_after_start(true);
    } else if (handler_->is_recording()) {
        controller_log().info("hotkey pressed; stopping recording");
        handler_->set_hotkey_held(false);
        handler_->stop_dictation();
    } else if (handler_->is_processing_previous() != 0) {
        controller_log().info("ignoring hotkey press while processing the previous recording");
    } else {
        controller_log().info("hotkey pressed; starting recording");
        handler_->set_hotkey_held(true);
        handler_->start_next_dictation();
    }
}

void HoldController::idle_press()
{
    if (handler_->is_recording() || handler_->is_recording_starting())
        return;
    if (handler_->is_processing_previous() != 0) {
        controller_log().info("ignoring hotkey press while processing the previous recording");
        return;
    }
    controller_log().info("hotkey pressed; starting recording (hold)");
    state_ = State::Holding;
    handler_->set_hotkey_held(true);
    handler_->start_next_dictation();
}

void HoldController::stop_step()
{
    handler_->set_hotkey_held(false);
    if (handler_->is_recording()) {
        controller_log().info("stopping recording (hold)");
        handler_->stop_dictation();
    } else if (handler_->is_recording_starting()) {
        controller_log().info("recording still starting; will stop after start completes (hold)");
        handler_->set_stop_after_start(true);
    }
}

void HoldController::expire_tap(Instant now)
{
    if (tap_deadline_ && now >= *tap_deadline_)
        discard_tap();
}

void HoldController::discard_tap()
{
    tap_deadline_.reset();
    tap_origin_.reset();
    state_ = State::Idle;
    handler_->set_hotkey_held(false);
    if (handler_->is_recording() || handler_->is_recording_starting()) {
        controller_log().info("lone quick tap; discarding the recording (hold)");
        handler_->cancel_dictation();
    }
}

} // namespace ov::hotkey
