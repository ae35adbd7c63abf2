#pragma once

// What the hold controller asks of the application. The operations are called
// with the controller's lock held: they return at once and never call back into
// the hotkey component.

#include <cstdint>

namespace ov::hotkey {

class HotkeyHandler {
public:
    virtual ~HotkeyHandler() = default;

    virtual bool is_recording() = 0;
    virtual bool is_recording_starting() = 0;
    // Takes still in processing; non-zero means busy.
    virtual std::uint64_t is_processing_previous() = 0;
    virtual void start_next_dictation() = 0;
    virtual void stop_dictation() = 0;
    virtual void cancel_dictation() = 0;
    // False also stamps the key-release time.
    virtual void set_hotkey_held(bool held) = 0;
    virtual void set_stop_after_start(bool stop) = 0;
    virtual void repaste_last_dictation() = 0;
};

} // namespace ov::hotkey
