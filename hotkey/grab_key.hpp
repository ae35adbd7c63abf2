#pragma once

// The X11 key-grab service's form of a hotkey: modifier flags and a key named
// as in the W3C `KeyboardEvent.code` list, with a numeric identity. Equal
// combinations have equal identities; the grab registry and the grab events
// know a combination only by it.

#include "hotkey/accelerator.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::hotkey {

inline constexpr std::uint32_t kGrabAlt = 0x0001;
inline constexpr std::uint32_t kGrabControl = 0x0008;
inline constexpr std::uint32_t kGrabShift = 0x0200;
inline constexpr std::uint32_t kGrabSuper = 0x2000;

struct GrabKey {
    std::uint32_t flags = 0;
    std::string_view code; // "KeyA", "Space", "ArrowUp", "F8"
    std::uint32_t id = 0;  // flags << 16 | the code's place in the grab key list
    KeyCode key = 0;       // the same key as a Linux input-event code

    bool operator==(const GrabKey&) const = default;
};

// None for a sided modifier, Super without `allow_super`, a modifier-only
// hotkey, or a key without a grab form (Fn, the mouse buttons).
std::optional<GrabKey> to_grab_key(const Accelerator& accelerator, bool allow_super);

} // namespace ov::hotkey
