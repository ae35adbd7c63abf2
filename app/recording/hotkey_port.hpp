#pragma once

// What the recording road tells the global hotkeys.

#include <functional>
#include <utility>

namespace orvane::recording {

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
    explicit ServiceHotkeys(std::function<void(bool armed)> arm) : arm_(std::move(arm)) {}
    void arm_cancel(bool armed) override { arm_(armed); }
    // The hold controller follows keys only; a take started elsewhere changes nothing there.
    void next_dictation() override {}

private:
    const std::function<void(bool armed)> arm_;
};

} // namespace orvane::recording
