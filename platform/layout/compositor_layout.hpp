#pragma once

// The live keyboard state of Hyprland ("j/devices") and sway (GET_INPUTS),
// whose layouts are named by their descriptions.

#include "core/env/environment.hpp"
#include "platform/layout/keyboard_layout.hpp"
#include "platform/layout/xkb_registry.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace ov::platform::layout {

// The name our virtual keyboard has; Hyprland shows it lowercased with "-" for spaces.
inline constexpr std::string_view kVirtualKeyboardName = "Orvane Virtual Keyboard";

// `own_device`: our own virtual keyboard rather than the user's main keyboard.
std::optional<KeyboardLayout> read_hyprland_keyboard_layout(std::string_view devices, bool own_device,
                                                            const XkbRegistry& registry);
std::optional<KeyboardLayout> read_sway_keyboard_layout(const nlohmann::ordered_json& inputs,
                                                        const XkbRegistry& registry);

// `own_device` as above: the layout Hyprland gives our virtual keyboard, which
// exists only once the typing has made it.
std::optional<KeyboardLayout> hyprland_layout(const ov::env::EnvLookup& env, bool own_device = false);
std::optional<KeyboardLayout> sway_layout(const ov::env::EnvLookup& env);

} // namespace ov::platform::layout
