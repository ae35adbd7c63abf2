#pragma once

// Events for the indicator page: held in order until the page reports ready,
// dropped once its window is gone. The page's load comes back here as a task
// carrying the window's load generation, so that news of an old window leaves
// a newer one alone; so do the end of its process and the window's destruction
// (window_control.hpp).

#include "app/indicator/state.hpp"

#include <string_view>

namespace ov::app::indicator {

void indicator_emit(IndicatorState& state, std::string_view event, Json payload);
// Sends `visual-state`; `shown_kind` follows every state sent, queued or not.
void indicator_payloads(IndicatorState& state, VisualState visual);
void emit_waveform_gradient(IndicatorState& state, const ov::core::WaveformGradient& gradient);
// The pointer left the window (through an X server only).
void emit_pointer_left(IndicatorState& state);

// The page reported ready: what waited goes out in order, then the colours.
void flush_indicator_queue(IndicatorState& state);
void mark_indicator_page_not_ready(IndicatorState& state, std::uint64_t generation);

} // namespace ov::app::indicator
