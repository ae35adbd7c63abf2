#pragma once

// Key sequences for Wayland: text as strokes of the typing map through a key
// transport, with the pauses compositors need between them, and shortcuts.

#include "core/env/environment.hpp"
#include "platform/insertion_types.hpp"
#include "platform/wayland/key_transport.hpp"
#include "platform/wayland/wayland_typing_map.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace ov::platform::wayland {

namespace keys {
inline constexpr std::uint16_t kTab = 15;
inline constexpr std::uint16_t kEnter = 28;
inline constexpr std::uint16_t kLeftCtrl = 29;
inline constexpr std::uint16_t kLeftShift = 42;
inline constexpr std::uint16_t kInsert = 110;
inline constexpr std::uint16_t kV = 47;
inline constexpr std::uint16_t kC = 46;
} // namespace keys

struct WaylandTypingTimings {
    std::chrono::milliseconds key_hold{4};
    std::chrono::milliseconds inter_key_delay{8};
    std::chrono::milliseconds modifier_settle{12};
    std::chrono::milliseconds post_settle{50};

    bool operator==(const WaylandTypingTimings&) const = default;
};

// A whole number of milliseconds, optionally after "+", white space around it
// allowed; anything else (and an empty value) keeps `fallback`.
std::chrono::milliseconds env_duration_ms(const ov::env::EnvLookup& env, std::string_view name,
                                          std::chrono::milliseconds fallback);

// The ORVANE_WAYLAND_TYPE_* variables, read for each typing call.
WaylandTypingTimings read_typing_timings(const ov::env::EnvLookup& env);

// The characters of `text` that cannot be typed, each once, in order of first
// appearance; without a map every character is.
std::vector<char32_t> untypable_characters(const WaylandTypingMap* map, std::string_view text);

// Types `text`; the count of characters skipped, or the first transport
// failure. Shift and AltGr are released at the end either way.
std::expected<std::size_t, KeyError> emit_keystrokes(KeyTransport& transport, const WaylandTypingMap* map,
                                                     const WaylandTypingTimings& timings, TypeOptions options,
                                                     std::string_view text);

// The key of `c` when one stroke without modifiers types it, else `fallback`.
std::uint16_t key_code_for_char(const WaylandTypingMap* map, char32_t c, std::uint16_t fallback);

// Modifiers down in order, 200 ms, the key for 50 ms, 50 ms, modifiers up in
// reverse; a modifier that stays down is logged, not returned.
KeyTransport::Result press_shortcut(KeyTransport& transport, std::span<const std::uint16_t> modifiers,
                                    std::uint16_t key);

} // namespace ov::platform::wayland
