#pragma once

// What the rest of the application asks of the indicator around a dictation.
// Each runs as a task on the indicator thread; the ones tied to a session do
// nothing once the indicator belongs to another.

#include "app/indicator/state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::indicator {

void begin_indicator_session(IndicatorState& state, const std::string& session, double started_at_ms);
void set_indicator_thinking(IndicatorState& state, bool thinking);
void emit_audio_levels(IndicatorState& state, double level);
void show_processing_after_delay(IndicatorState& state, const std::string& session);
void show_formatted_result(IndicatorState& state, const std::string& session, MagicFormattedPayload payload);
void show_insertion_failure(IndicatorState& state, const std::string& session, InsertionFailureNotice notice);
void show_language_question(IndicatorState& state, const std::string& session,
                            std::vector<LanguageCandidate> candidates);
void show_language_pending(IndicatorState& state, const std::string& session, std::string language_name);
// True when the indicator suspended itself (Wayland) and wants `resume_indicator` afterwards.
bool hide_for_insertion(IndicatorState& state, const std::string& session);
void resume_indicator(IndicatorState& state);
void post_processing_complete(IndicatorState& state, const std::string& session,
                              std::optional<std::string_view> reason);
void clear_interactive_if_current(IndicatorState& state, const std::optional<std::string>& session);
void emit_retry_state(IndicatorState& state, bool retrying, std::uint32_t attempt, std::uint32_t max_retries);
void reset_indicator_at_quit(IndicatorState& state);
// The formatted result's card opens or closes its word difference.
void resize_formatted_card(IndicatorState& state, bool expanded);

} // namespace ov::app::indicator
