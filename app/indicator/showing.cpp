#include "app/indicator/showing.hpp"

#include "app/indicator/page_link.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/reveal.hpp"
#include "app/indicator/window_control.hpp"

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kRevealFailsafe = 150ms;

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
    wait_for_paint(state, PaintWait::StatePaint, kRevealFailsafe);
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

} // namespace ov::app::indicator
