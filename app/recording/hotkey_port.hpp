#pragma once

// What the recording road tells the global hotkeys.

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

} // namespace orvane::recording
