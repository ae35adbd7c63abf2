#pragma once

// Which keys type each character under a keyboard layout, for the Wayland
// transports that send raw key codes: compiled with libxkbcommon from the
// layout's XKB description, with Shift and AltGr levels and dead-key
// compositions.

#include "platform/layout/current_layout.hpp"
#include "platform/session.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ov::platform::wayland {

// One key to press: a Linux input key code with the modifiers to hold.
struct KeyStroke {
    std::uint16_t code = 0;
    bool shift = false;
    bool altgr = false;

    bool operator==(const KeyStroke&) const = default;
};

struct WaylandTypingMap {
    // One stroke for a key's character, two (dead key, base) for a composed one.
    std::unordered_map<char32_t, std::vector<KeyStroke>> strokes;
    std::uint16_t shift_key = 0;
    std::uint16_t altgr_key = 0; // the Shift key's code when the layout has no AltGr key

    const std::vector<KeyStroke>* find(char32_t c) const;
};

using layout::KeyboardLayout;
using SharedTypingMap = std::shared_ptr<const WaylandTypingMap>;

// "rules|model|layout|variant|options|index", absent fields empty.
std::string layout_key(const KeyboardLayout& layout);

// Pure apart from libxkbcommon's data files; the failure is a short text.
std::expected<WaylandTypingMap, std::string> build_typing_map(const KeyboardLayout& layout);

// The US map of U+0020 to U+007E, built once; none without XKB data.
SharedTypingMap us_fallback_map();

// The map of `layout`, from the one-entry cache when the layout is unchanged;
// the US map when there is no layout or it cannot be compiled.
SharedTypingMap typing_map_for(const std::optional<KeyboardLayout>& layout);

} // namespace ov::platform::wayland
