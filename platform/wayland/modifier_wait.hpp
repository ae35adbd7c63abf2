#pragma once

// Waiting until the user has let go of every modifier key before keys are
// sent, so a held Ctrl or Shift from the hotkey does not change them. The
// state is read from the input devices, which are only ever opened read-only.

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace ov::platform::wayland {

// One keyboard whose modifier keys are watched.
class WatchedKeyboard {
public:
    virtual ~WatchedKeyboard() = default;
    // Whether one of the eight modifier keys is down now; false when the state cannot be read.
    virtual bool modifier_down() = 0;
};

// Where the keyboards come from, and the pause between reads.
class ModifierSource {
public:
    virtual ~ModifierSource() = default;
    virtual std::vector<std::unique_ptr<WatchedKeyboard>> open_keyboards() = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

// The event devices of `folder` (normally /dev/input) that report modifier
// keys, the virtual keyboard of our own excepted; read with EVIOCGKEY.
std::unique_ptr<ModifierSource> evdev_modifier_source(std::filesystem::path folder = "/dev/input");

// Returns once two reads 10 ms apart find no modifier down, or when `limit`
// has passed (logged), or at once when there is no keyboard to watch.
void wait_modifiers_released(ModifierSource& source, std::chrono::milliseconds limit);

} // namespace ov::platform::wayland
