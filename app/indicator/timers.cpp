/*
 * Runs the indicator's delayed actions. Arming takes a fresh generation from the state's counter,
 * stores it under the timer's kind and queues a task carrying the same number; `fire` lets the
 * task act only if that number is still stored. A replaced task therefore stays queued and simply
 * finds itself outdated. Depending on the kind, a firing shows the processing screen, reports the
 * suggestion's timeout or hides the indicator.
 */
#include "app/indicator/timers.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/showing.hpp"

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kProcessingDelay = 300ms;
constexpr auto kDictionarySuggestionTimeout = 15s;

// A firing task goes on only while its generation is the armed one; it then disarms it.
bool claim(IndicatorState& state, TimerKind kind, std::uint64_t generation)
{
    // If one kind is armed twice, with generations 7 and 8, the map holds 8: the task carrying 7
    // stops here and the one carrying 8 goes on.
    const auto armed = state.timers.find(kind);
    if (armed == state.timers.end() || armed->second != generation)
        return false;
    // Erased before the action runs, so the action may arm the same kind again without losing that
    // entry.
    state.timers.erase(armed);
    return true;
}

void show_processing_on_timer(IndicatorState& state, const std::string& session)
{
    // The session may have ended or been replaced during the delay.
    if (state.session_id != session)
        return;
    // A window already shown with no paint wait pending is left as it is, and only the payload
    // goes out.
    if (!state.has_window() || !state.shown || state.paint_wait != PaintWait::NoWait) {
        if (!show_visual_state(state, 0, std::nullopt))
            return;
    }
    indicator_payloads(state, screen::Processing{.session_id = session, .started_at = state.wall_clock_ms()});
}

void fire(IndicatorState& state, TimerKind kind, std::uint64_t generation, const std::string& session)
{
    if (!claim(state, kind, generation))
        return;
    switch (kind) {
    case TimerKind::ProcessingDelay: show_processing_on_timer(state, session); return;
    case TimerKind::DictionarySuggestion: state.callbacks.suggestion_timeout(session); return;
    case TimerKind::InsertionFailure:
    case TimerKind::MagicFormatFailsafe:
    // The label can be dereferenced because `timer_label` has one for each of these three kinds; a
    // kind added here needs one too.
    case TimerKind::LanguageConfirmFailsafe: hide_indicator_if_current(state, session, *timer_label(kind)); return;
    }
}

} // namespace

std::optional<std::string_view> timer_label(TimerKind kind)
{
    switch (kind) {
    case TimerKind::InsertionFailure: return "insertion-failure-timeout";
    case TimerKind::MagicFormatFailsafe: return "magic-format-failsafe-timeout";
    case TimerKind::LanguageConfirmFailsafe: return "language-confirm-failsafe-timeout";
    case TimerKind::ProcessingDelay:
    case TimerKind::DictionarySuggestion: break;
    }
    return std::nullopt;
}

void schedule_indicator_timer(IndicatorState& state, TimerKind kind, std::chrono::milliseconds delay,
                              const std::string& session)
{
    const std::uint64_t generation = ++state.generation_counter;
    state.timers[kind] = generation;
    schedule_indicator_task(state, delay,
                            [kind, generation, session](IndicatorState& s) { fire(s, kind, generation, session); });
}

void arm_processing_delay(IndicatorState& state, const std::string& session)
{
    schedule_indicator_timer(state, TimerKind::ProcessingDelay, kProcessingDelay, session);
}

void arm_insertion_failure_timer(IndicatorState& state, const std::string& session, std::chrono::milliseconds duration)
{
    schedule_indicator_timer(state, TimerKind::InsertionFailure, duration, session);
}

void arm_dictionary_suggestion_timer(IndicatorState& state, const std::string& session)
{
    schedule_indicator_timer(state, TimerKind::DictionarySuggestion, kDictionarySuggestionTimeout, session);
}

} // namespace ov::app::indicator
