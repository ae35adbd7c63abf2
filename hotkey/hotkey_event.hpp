#pragma once

// What the dispatcher reports for a registered hotkey.

#include <cstdint>

namespace ov::hotkey {

// OtherKey: a non-modifier key went down while a modifier-only hotkey is held.
enum class HotkeyEventKind : std::uint8_t { Pressed = 0, Released = 1, OtherKey = 2 };

// Registration ids: a HotkeyRole plus one.
inline constexpr std::uint32_t kRecordingHotkeyId = 1;
inline constexpr std::uint32_t kSecondHotkeyId = 2;
inline constexpr std::uint32_t kCancelHotkeyId = 3;
inline constexpr std::uint32_t kRepasteHotkeyId = 4;

struct HotkeyEvent {
    HotkeyEventKind kind;
    std::uint32_t id;

    bool operator==(const HotkeyEvent&) const = default;
};

} // namespace ov::hotkey
