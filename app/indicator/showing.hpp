#pragma once

// When the indicator window is shown, hidden or rebuilt. A new appearance
// stays invisible until the page painted it (reveal.hpp).

#include "app/indicator/state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::app::indicator {

struct HideOptions {
    std::string reason{};
    bool keep_window = false; // Wayland: hide instead of closing, rebuild before the next show
    bool clear_session = false;
    bool announce = false; // send `hidden` to the page
};

// True when the indicator is on screen with the state sent; false when it
// refused (suspended, or no window could be made) and dropped the state.
bool show_visual_state(IndicatorState& state, int size_class, std::optional<VisualState> visual);
void hide_indicator(IndicatorState& state, const HideOptions& options);
// Hides, announcing `reason` and ending the session, only when `session` is the current one.
void hide_indicator_if_current(IndicatorState& state, const std::optional<std::string>& session,
                               std::string_view reason);

} // namespace ov::app::indicator
