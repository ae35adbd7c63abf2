/*
 * Puts a suggested word substitution on the indicator, starts its timeout and takes it down again.
 * An offer is dropped when the veto callback objects or when a session showing another kind holds
 * the indicator; otherwise it joins the session of the suggestion on show, or opens a new one.
 */
#include "app/indicator/suggestion.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/timers.hpp"

namespace ov::app::indicator {

void offer_dictionary_suggestion(IndicatorState& state, WordSubstitution suggestion)
{
    if (state.callbacks.suggestion_veto())
        return;
    if (!state.session_id)
        state.session_id = next_session_id(*state.session_counter);
    else if (state.shown_kind != VisualKind::DictionarySuggestion)
        return;
    // A copy, so the id passed on cannot change with the state during the call.
    const std::string session = *state.session_id;
    show_dictionary_suggestion(state, session, std::move(suggestion));
}

void show_dictionary_suggestion(IndicatorState& state, const std::string& session, WordSubstitution suggestion)
{
    if (session != state.session_id)
        return;
    // Must come before the arming below, which it would otherwise undo.
    cancel_indicator_timers(state);
    if (!show_visual_state(state, 4, std::nullopt))
        return;
    indicator_payloads(state, screen::DictionarySuggestion{.session_id = session, .payload = std::move(suggestion)});
    arm_dictionary_suggestion_timer(state, session);
}

void withdraw_dictionary_suggestion(IndicatorState& state, std::string_view reason)
{
    if (state.shown_kind == VisualKind::DictionarySuggestion)
        hide_indicator_if_current(state, state.session_id, reason);
}

} // namespace ov::app::indicator
