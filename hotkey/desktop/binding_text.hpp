#pragma once

// An accelerator in each desktop's binding language, and which accelerators a
// desktop can bind at all.

#include "hotkey/accelerator.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::hotkey::desktop {

// A key that is not a middle, side or extra mouse button, and only modifiers
// of either side: desktops bind neither mouse buttons nor one side of a modifier.
bool desktop_bindable(const Accelerator& accelerator);

// With the key's keysym name; none when the key has none. Control+Shift+Space gives
// "<Control><Shift>space", "CTRL SHIFT,space" and "Ctrl+Shift+space".
std::optional<std::string> gnome_binding_text(const Accelerator& accelerator);
std::optional<std::string> hyprland_binding_text(const Accelerator& accelerator);
std::optional<std::string> sway_binding_text(const Accelerator& accelerator);

// The modifier mask and key of a Hyprland binding text ("CTRL SHIFT,space":
// 5 and "space"); none without a comma. Unknown words add nothing.
struct HyprlandCombination {
    unsigned mask = 0;
    std::string key;
};
std::optional<HyprlandCombination> parse_hyprland_binding(std::string_view text);

} // namespace ov::hotkey::desktop
