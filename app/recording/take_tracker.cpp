#include "app/recording/take_tracker.hpp"

namespace ov::app::recording {

TakeTracker::TakeTracker(std::shared_ptr<IndicatorPort> indicator, std::shared_ptr<HotkeyPort> hotkeys)
    : indicator_(indicator ? std::move(indicator) : std::make_shared<IndicatorPort>()),
      hotkeys_(hotkeys ? std::move(hotkeys) : std::make_shared<NullHotkeys>())
{
}

bool TakeTracker::apply(TakeEvent event)
{
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        const auto next = step(state_, event);
        state_ = next.state;
        flags_->active = state_.recording;
        accepted = next.accepted;
    }
    changed_.notify_all();
    return accepted;
}

TakeState TakeTracker::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void TakeTracker::wait_until_drained() const
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !state_.draining; });
}

bool TakeTracker::finish_processing()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        const auto next = step(state_, TakeEvent::ProcessingEnded);
        state_ = next.state;
        // With nothing counted (a quit reset the count) the end still leaves everything idle.
        if (next.accepted && state_.in_flight > 0)
            return false;
        processing_slot_.reset();
        listener = idle_listener_;
    }
    set_cancel_hotkey_armed(false);
    if (listener)
        listener();
    return true;
}

void TakeTracker::set_idle_listener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    idle_listener_ = std::move(listener);
}

ProcessingSlot TakeTracker::processing_slot()
{
    std::lock_guard lock(mutex_);
    if (!processing_slot_)
        processing_slot_.emplace();
    return *processing_slot_;
}

void TakeTracker::set_indicator_session(std::optional<std::string> session)
{
    std::lock_guard lock(mutex_);
    indicator_session_ = std::move(session);
}

std::optional<std::string> TakeTracker::indicator_session() const
{
    std::lock_guard lock(mutex_);
    return indicator_session_;
}

void TakeTracker::end_indicator_session(std::string_view reason)
{
    std::optional<std::string> session;
    {
        std::lock_guard lock(mutex_);
        session = std::exchange(indicator_session_, std::nullopt);
    }
    indicator_->end_session(session, reason);
}

void TakeTracker::notify_indicator_reason(std::string_view reason)
{
    const auto session = indicator_session();
    indicator_->clear_interactive(session);
    indicator_->end_session(session, reason);
}

void TakeTracker::set_cancel_hotkey_armed(bool armed)
{
    {
        std::lock_guard lock(mutex_);
        if (cancel_hotkey_armed_ == armed)
            return;
        cancel_hotkey_armed_ = armed;
    }
    hotkeys_->arm_cancel(armed);
}

} // namespace ov::app::recording
