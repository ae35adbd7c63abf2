#pragma once

// The indicator's named timers: at most one per kind, each a delayed task
// carrying a generation that must still be the armed one when it fires.

#include "app/indicator/state.hpp"

#include <chrono>
#include <string>

namespace ov::app::indicator {

// The hide reason of the kinds that hide when they fire.
std::optional<std::string_view> timer_label(TimerKind kind);

// Arms `kind` for `session`; a later arming of the same kind replaces it.
void schedule_indicator_timer(IndicatorState& state, TimerKind kind, std::chrono::milliseconds delay,
                              const std::string& session);
// Disarming them all is cancel_indicator_timers (state.hpp).

void arm_processing_delay(IndicatorState& state, const std::string& session);
void arm_insertion_failure_timer(IndicatorState& state, const std::string& session, std::chrono::milliseconds duration);
void arm_dictionary_suggestion_timer(IndicatorState& state, const std::string& session);

} // namespace ov::app::indicator
