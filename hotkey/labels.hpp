#pragma once

// How hotkey texts are shown to the user and compared with each other.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov::hotkey {

// The four configurable hotkeys; a role's registration id is its value plus one.
enum class HotkeyRole : std::uint8_t { Recording = 0, Secondary = 1, Cancel = 2, Repaste = 3 };

constexpr std::uint32_t registration_id(HotkeyRole role)
{
    return static_cast<std::uint32_t>(role) + 1;
}

// The display form of one piece of a hotkey text ("Escape" → "Esc",
// "LeftControl" → "Left Ctrl"); an unknown piece comes back trimmed.
std::string key_label(std::string_view piece);

// "CommandOrControl+Shift+F9" → "Ctrl + Shift + F9"; "fn" and "" stay as they are.
std::string hotkey_display_label(std::string_view text);

// The form two hotkey texts are compared in: lower case, the Control aliases and
// "esc" folded, modifiers first in a fixed order ("commandorcontrol+shift+space").
std::string normalize_hotkey_text(std::string_view text);

// The hotkey text of each role, indexed by HotkeyRole; an absent second
// hotkey is the empty text.
using HotkeyTexts = std::array<std::string, 4>;

// The first other role whose hotkey has the same comparison form as `candidate`.
std::optional<HotkeyRole> find_clashing_role(const HotkeyTexts& texts, HotkeyRole role, std::string_view candidate);

} // namespace ov::hotkey
