#include "app/indicator/operations.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/timers.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/window_control.hpp"

#include <cmath>

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kMagicFormatFailsafe = 45s;
constexpr auto kLanguageConfirmFailsafe = 90s;

bool is_current(const IndicatorState& state, const std::string& session)
{
    return state.session_id == session;
}

} // namespace

void begin_indicator_session(IndicatorState& state, const std::string& session, double started_at_ms)
{
    state.session_id = session;
    state.session_started_at = started_at_ms;
    cancel_indicator_timers(state);
    place_indicator_window(state, size_of_class(0));
    show_visual_state(state, 0, screen::Recording{.session_id = session, .started_at = started_at_ms});
}

void set_indicator_thinking(IndicatorState& state, bool thinking)
{
    if (!state.session_id || (state.shown_kind != VisualKind::Recording && state.shown_kind != VisualKind::Thinking))
        return;
    if (thinking)
        indicator_payloads(state,
                           screen::Thinking{.session_id = *state.session_id, .started_at = state.session_started_at});
    else
        indicator_payloads(state,
                           screen::Recording{.session_id = *state.session_id, .started_at = state.session_started_at});
}

void emit_audio_levels(IndicatorState& state, double level)
{
    indicator_emit(state, "audio-levels", std::isfinite(level) ? Json(level) : Json(nullptr));
}

void show_processing_after_delay(IndicatorState& state, const std::string& session)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    arm_processing_delay(state, session);
}

void show_formatted_result(IndicatorState& state, const std::string& session, MagicFormattedPayload payload)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    if (!show_visual_state(state, 0, std::nullopt))
        return;
    place_indicator_window(state, payload.diff_expanded_by_default ? kFormattedCardExpanded : kFormattedCard);
    indicator_payloads(state, screen::MagicFormatted{.session_id = session, .payload = std::move(payload)});
    schedule_indicator_timer(state, TimerKind::MagicFormatFailsafe, kMagicFormatFailsafe, session);
}

void show_insertion_failure(IndicatorState& state, const std::string& session, InsertionFailureNotice notice)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    if (!show_visual_state(state, 1, std::nullopt))
        return;
    const auto duration = std::chrono::milliseconds(notice.duration_ms);
    indicator_payloads(state, screen::InsertionFailure{.session_id = session, .payload = std::move(notice)});
    arm_insertion_failure_timer(state, session, duration);
}

void show_language_question(IndicatorState& state, const std::string& session,
                            std::vector<LanguageCandidate> candidates)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    if (!show_visual_state(state, 2, std::nullopt))
        return;
    indicator_payloads(state, screen::LanguageConfirm{.session_id = session, .candidates = std::move(candidates)});
    schedule_indicator_timer(state, TimerKind::LanguageConfirmFailsafe, kLanguageConfirmFailsafe, session);
}

void show_language_pending(IndicatorState& state, const std::string& session, std::string language_name)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    if (!show_visual_state(state, 3, std::nullopt))
        return;
    indicator_payloads(
        state, screen::LanguageConfirmPending{.session_id = session, .language_name = std::move(language_name)});
    schedule_indicator_timer(state, TimerKind::LanguageConfirmFailsafe, kLanguageConfirmFailsafe, session);
}

bool hide_for_insertion(IndicatorState& state, const std::string& session)
{
    if (!is_current(state, session))
        return false;
    hide_indicator(
        state, {.reason = "temporary-insertion-hide", .keep_window = true, .clear_session = false, .announce = false});
    if (state.facts.wayland_session)
        state.suspended = true;
    return state.suspended;
}

void resume_indicator(IndicatorState& state)
{
    state.suspended = false;
}

void post_processing_complete(IndicatorState& state, const std::string& session, std::optional<std::string_view> reason)
{
    if (!is_current(state, session))
        return;
    cancel_indicator_timers(state);
    hide_indicator_if_current(state, session, reason.value_or("processing-complete"));
}

void clear_interactive_if_current(IndicatorState& state, const std::optional<std::string>& session)
{
    if (session && is_current(state, *session))
        reset_interactive_regions(state);
}

void emit_retry_state(IndicatorState& state, bool retrying, std::uint32_t attempt, std::uint32_t max_retries)
{
    indicator_emit(state, "retry-state",
                   Json{{"isRetrying", retrying}, {"attempt", attempt}, {"maxRetries", max_retries}});
}

void reset_indicator_at_quit(IndicatorState& state)
{
    cancel_indicator_timers(state);
    state.paint_wait = PaintWait::NoWait;
    state.pending_reveal.reset();
    reset_interactive_regions(state);
}

void resize_formatted_card(IndicatorState& state, bool expanded)
{
    if (state.shown_kind == VisualKind::MagicFormatted)
        place_indicator_window(state, expanded ? kFormattedCardExpanded : kFormattedCard);
}

} // namespace ov::app::indicator
