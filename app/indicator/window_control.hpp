#pragma once

// The window as the indicator's state sees it: created and closed, shown and
// hidden, sized and placed per visual state on the chosen monitor. The
// toolkit work itself is the surface's.

#include "app/indicator/placement.hpp"
#include "app/indicator/state.hpp"

#include <cstdint>
#include <string_view>

namespace ov::app::indicator {

// Base sizes before scaling: 0 recording, thinking, processing and the
// formatted result; 1 insertion failure; 2 language question; 3 pending
// re-transcription; 4 dictionary suggestion.
Size size_of_class(int size_class);
inline constexpr Size kFormattedCard{520, 120};
inline constexpr Size kFormattedCardExpanded{520, 520};

// Creates the window when there is none; afterwards `window_state` is
// `Absent` only when creation failed. A page that has not reported ready 10 s
// later is warned of.
void ensure_indicator_window(IndicatorState& state);
void warn_indicator_load_timeout(IndicatorState& state, std::uint64_t generation);
// The page's process ended, or the window was destroyed, each told with the
// load generation of its window: the window is forgotten, and made again on
// the next show.
void on_indicator_page_stopped(IndicatorState& state, std::string_view reason, std::uint64_t generation);
void on_indicator_window_destroyed(IndicatorState& state, std::uint64_t generation);
// Destroys the window; the caller sets `window_state`.
void close_indicator_window(IndicatorState& state);
// The same, for a window made anew for its next appearance: a ready page is
// kept for that window, so that each appearance does not load it again.
void close_indicator_window_keeping_page(IndicatorState& state);
// Hides the window and waits (at most 1 s) until it is hidden.
void hide_indicator_window(IndicatorState& state);
void make_indicator_unfocusable(IndicatorState& state);
// Shows the window transparently, starts the Hyprland pointer gate when
// needed, and puts the window in place.
void start_indicator_helper_threads(IndicatorState& state);

// The monitor to place on (the focused one on Hyprland); sets `text_scale`.
MonitorInfo query_indicator_monitor(IndicatorState& state);
// Sizes and places the window for `size`. On X11 a window on screen that
// changes size goes transparent until the page reports the new size painted,
// or 2 s pass; `await_paint` false skips that (the window is going away).
void place_indicator_window(IndicatorState& state, Size size, bool await_paint = true);
// Moves the window to `rect` (placement units), also through Hyprland or sway.
void move_indicator_window(IndicatorState& state, const Rect& rect);

// The start-up warm-up: the window made and shown once, put away 2 s later
// unless the indicator is on screen by then.
void prepare_indicator_at_start(IndicatorState& state);
void hide_or_recreate_idle_indicator(IndicatorState& state);

// Forgets the window and what its page was sent: the next show makes a new one.
void forget_window(IndicatorState& state);

} // namespace ov::app::indicator
