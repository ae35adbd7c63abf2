#pragma once

// The one value the hotkey component works with: the modifiers that must be
// held and the main key, as a Linux input-event code. Hotkey texts such as
// "CommandOrControl+Shift+Space" become an Accelerator through the parser.

#include "hotkey/hotkey_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace ov::hotkey {

using KeyCode = std::uint16_t;

enum class ModifierKind : std::uint8_t { Control = 0, Shift = 1, Alt = 2, Super = 3 };
enum class ModifierSide : std::uint8_t { Either = 0, Left = 1, Right = 2 };

struct Modifier {
    ModifierKind kind;
    ModifierSide side;

    auto operator<=>(const Modifier&) const = default;
};

struct Accelerator {
    std::vector<Modifier> modifiers; // ascending by kind, then side; no repeats
    std::optional<KeyCode> key;      // absent for a modifier-only hotkey

    bool operator==(const Accelerator&) const = default;
};

// Mouse buttons as the dispatcher sees them: back and forward arrive as 278 and
// 277 and are matched as 275 (Mouse4) and 276 (Mouse5).
inline constexpr KeyCode kMouseMiddle = 274;
inline constexpr KeyCode kMouseSide = 275;
inline constexpr KeyCode kMouseExtra = 276;
inline constexpr KeyCode kMouseForward = 277;
inline constexpr KeyCode kMouseBack = 278;

// The kind and side of one of the eight modifier keys (left and right Control,
// Shift, Alt, Super); none for every other code.
std::optional<Modifier> modifier_key(KeyCode code);
bool is_modifier_key(KeyCode code);

// A hotkey text → its accelerator, or Invalid with "unknown key `…` in `…`",
// "more than one key in `…`" or "empty accelerator `…`".
std::expected<Accelerator, HotkeyError> parse_accelerator(std::string_view text);

// The canonical name of a key the parser can name ("A", "F13", "PageUp",
// "Mouse4"); none for any other code.
std::optional<std::string_view> key_name(KeyCode code);

} // namespace ov::hotkey
