#pragma once

// The reveal handshake: a window shown anew, or resized while on screen, stays
// invisible until the page reports that state or that size painted, or its
// failsafe passes.

#include "app/indicator/state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ov::app::indicator {

// Waits for `wait`'s paint report; the window is revealed after `failsafe` without one.
void wait_for_paint(IndicatorState& state, PaintWait wait, std::chrono::milliseconds failsafe);
void reveal_after_paint_timeout(IndicatorState& state, std::uint64_t generation);

// The page's paint reports.
void on_visual_state_painted(IndicatorState& state, const std::optional<std::string>& session);
void on_indicator_resize_painted(IndicatorState& state, double width, double height);

} // namespace ov::app::indicator
