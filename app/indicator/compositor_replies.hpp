#pragma once

// What the indicator reads from Hyprland's and sway's answers: the focused
// monitor, the pointer and the news of a configuration reload. Each reads
// only the shape it expects and answers nothing for anything else.

#include "app/indicator/placement.hpp"

#include <optional>
#include <string_view>

namespace ov::app::indicator {

// The position of the focused monitor in a "j/monitors" reply.
std::optional<Point> focused_monitor_position(std::string_view monitors_json);
// The pointer in a "j/cursorpos" reply.
std::optional<Point> cursor_position(std::string_view cursor_json);
// A Hyprland event line that means the configuration was reloaded.
bool is_hyprland_reload_event(std::string_view line);
// A sway event payload that means the configuration was reloaded.
bool is_sway_reload_event(std::string_view payload);

} // namespace ov::app::indicator
