#include "app/indicator/showing.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/timers.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/window_control.hpp"

#include <cmath>

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kRevealFailsafe = 150ms;
constexpr double kResizeTolerance = 1.0;

void end_paint_wait(IndicatorState& state)
{
    state.paint_wait = PaintWait::NoWait;
    state.pending_reveal.reset();
    if (state.has_window() && state.shown)
        state.surface->reveal();
}

} // namespace

bool show_visual_state(IndicatorState& state, int size_class, std::optional<VisualState> visual)
{
    if (state.suspended)
        return false;
    if (state.needs_recreate && state.facts.wayland_session) {
        state.needs_recreate = false;
        if (state.has_window()) {
            reset_interactive_regions(state);
            close_indicator_window_keeping_page(state);
            forget_window(state);
        }
    }
    if (!state.has_window())
        ensure_indicator_window(state);
    if (!state.has_window())
        return false;
    // Each appearance measures the monitor afresh: the pointer may be on another one by now.
    if (!state.shown)
        state.monitor_cache.reset();
    place_indicator_window(state, size_of_class(size_class));

    if (state.shown) {
        state.surface->reveal();
        if (state.window_state == WindowState::Focusable && !state.facts.xwayland_ui()) {
            state.window_state = WindowState::Unfocusable;
            make_indicator_unfocusable(state);
        }
        if (visual)
            indicator_payloads(state, std::move(*visual));
        return true;
    }

    if (!state.facts.xwayland_ui()) {
        state.window_state = WindowState::Unfocusable;
        make_indicator_unfocusable(state);
    }
    if (!state.facts.native_wayland_ui)
        state.surface->keep_above();
    if (visual)
        indicator_payloads(state, std::move(*visual));
    state.paint_wait = PaintWait::StatePaint;
    const std::uint64_t generation = ++state.generation_counter;
    state.pending_reveal = generation;
    schedule_indicator_task(state, kRevealFailsafe,
                            [generation](IndicatorState& s) { reveal_after_paint_timeout(s, generation); });
    start_indicator_helper_threads(state);
    if (state.has_window())
        state.shown = true;
    store_interactive_regions(state, state.has_window() ? state.page_regions : std::vector<Region>{});
    return true;
}

void hide_indicator(IndicatorState& state, const HideOptions& options)
{
    state.paint_wait = PaintWait::NoWait;
    state.pending_reveal.reset();
    if (!state.has_window()) {
        if (options.clear_session)
            state.session_id.reset();
        return;
    }
    if (options.announce)
        indicator_payloads(state, screen::Hidden{.session_id = state.session_id, .reason = options.reason});
    state.shown_kind = VisualKind::Hidden;
    place_indicator_window(state, size_of_class(0), false);

    if (state.facts.wayland_session && options.keep_window) {
        reset_interactive_regions(state);
        hide_indicator_window(state);
        state.shown = false;
        state.needs_recreate = true;
    } else if (!state.facts.wayland_session) {
        state.needs_recreate = false;
        reset_interactive_regions(state);
        hide_indicator_window(state);
        state.shown = false;
    } else {
        state.needs_recreate = false;
        reset_interactive_regions(state);
        close_indicator_window_keeping_page(state);
        forget_window(state);
    }
    if (options.clear_session)
        state.session_id.reset();
}

void hide_indicator_if_current(IndicatorState& state, const std::optional<std::string>& session,
                               std::string_view reason)
{
    if (!session || session != state.session_id)
        return;
    cancel_indicator_timers(state);
    hide_indicator(state,
                   {.reason = std::string(reason), .keep_window = false, .clear_session = true, .announce = true});
}

void reveal_after_paint_timeout(IndicatorState& state, std::uint64_t generation)
{
    if (state.pending_reveal != generation)
        return;
    end_paint_wait(state);
}

void on_visual_state_painted(IndicatorState& state, const std::optional<std::string>& session)
{
    if (state.paint_wait != PaintWait::StatePaint || !session || session != state.session_id)
        return;
    end_paint_wait(state);
}

void on_indicator_resize_painted(IndicatorState& state, double width, double height)
{
    if (state.paint_wait != PaintWait::ResizePaint)
        return;
    if (std::abs(width - state.expected_width) > kResizeTolerance ||
        std::abs(height - state.expected_height) > kResizeTolerance)
        return;
    end_paint_wait(state);
}

void offer_dictionary_suggestion(IndicatorState& state, WordSubstitution suggestion)
{
    if (state.callbacks.suggestion_veto())
        return;
    if (!state.session_id)
        state.session_id = next_session_id(*state.session_counter);
    else if (state.shown_kind != VisualKind::DictionarySuggestion)
        return;
    const std::string session = *state.session_id;
    show_dictionary_suggestion(state, session, std::move(suggestion));
}

void show_dictionary_suggestion(IndicatorState& state, const std::string& session, WordSubstitution suggestion)
{
    if (session != state.session_id)
        return;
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
