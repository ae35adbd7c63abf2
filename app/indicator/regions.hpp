#pragma once

// The page's clickable regions as the window's input shape: pointer events
// inside a region reach the page, the rest pass through to the windows below.
// On Hyprland the same regions, in the compositor's layout, feed the pointer gate.

#include "app/indicator/state.hpp"

#include <vector>

namespace ov::app::indicator {

// The page reported its regions: kept, and applied while the window is on screen.
void set_page_regions(IndicatorState& state, std::vector<Region> regions);
// Makes `regions` the window's shape.
void store_interactive_regions(IndicatorState& state, std::vector<Region> regions);
void apply_interactive_regions_shape(IndicatorState& state);
// No region at all: the window lets every click through.
void reset_interactive_regions(IndicatorState& state);
void update_gate_rects(IndicatorState& state);

// Whole window pixels at text scale `t`.
std::vector<PixelRect> region_pixels(const std::vector<Region>& regions, double t);
// The regions in the compositor's layout, for a window at `window` (placement units).
std::vector<Rect> region_layout_rects(const std::vector<Region>& regions, const Rect& window, double t);

} // namespace ov::app::indicator
