#pragma once

// What the recording road tells the global hotkeys.

#include <functional>
#include <utility>

namespace ov::app::recording {

class HotkeyPort {
public:
    virtual ~HotkeyPort() = default;
    // The cancel hotkey is live only while a take records or is processed.
    virtual void arm_cancel(bool armed) = 0;
    // A take was started from the page rather than by a key.
    virtual void next_dictation() = 0;
};

// No global hotkeys.
class NullHotkeys : public HotkeyPort {
public:
    void arm_cancel(bool armed) override;
    void next_dictation() override;
};

// The hotkey service as the application finds it when the road calls: the
// controller is built before the service exists.
class ServiceHotkeys : public HotkeyPort {
public:
    // `next` hears of a take started from a page, as the hotkey handler tells its own.
    explicit ServiceHotkeys(
        std::function<void(bool armed)> arm, std::function<void()> next = [] {})
        : arm_(std::move(arm)),
          next_(std::move(next))
    {
    }
    void arm_cancel(bool armed) override { arm_(armed); }
    // The hold controller follows keys only; a take started elsewhere changes nothing there.
    void next_dictation() override { next_(); }

private:
    const std::function<void(bool armed)> arm_;
    const std::function<void()> next_;
};

} // namespace ov::app::recording
