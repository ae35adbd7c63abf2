#pragma once

// When the indicator window is shown, hidden or rebuilt, and the reveal
// handshake that keeps a new appearance invisible until the page painted it.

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

void reveal_after_paint_timeout(IndicatorState& state, std::uint64_t generation);
// The page's paint reports.
void on_visual_state_painted(IndicatorState& state, const std::optional<std::string>& session);
void on_indicator_resize_painted(IndicatorState& state, double width, double height);

// A suggestion from correction learning; dropped while a dictation owns the indicator.
void offer_dictionary_suggestion(IndicatorState& state, WordSubstitution suggestion);
void show_dictionary_suggestion(IndicatorState& state, const std::string& session, WordSubstitution suggestion);
void withdraw_dictionary_suggestion(IndicatorState& state, std::string_view reason);

} // namespace ov::app::indicator
