#include "app/indicator/window_control.hpp"

#include "app/indicator/showing.hpp"
#include "app/indicator/page_link.hpp"

#include <array>
#include <cmath>

namespace orvane::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWarmUp = 2s;
constexpr auto kResizePaintFailsafe = 2s;
constexpr auto kLoadWatchdog = 10s;

constexpr std::array<Size, 5> kSizeClasses{{{340, 120}, {340, 160}, {480, 156}, {360, 120}, {420, 108}}};

} // namespace

Size size_of_class(int size_class)
{
    if (size_class < 0 || size_class >= static_cast<int>(kSizeClasses.size()))
        return kSizeClasses[0];
    return kSizeClasses[static_cast<std::size_t>(size_class)];
}

void ensure_indicator_window(IndicatorState& state)
{
    if (state.has_window())
        return;
    state.page_ready = false;
    const std::uint64_t generation = ++state.load_counter;
    if (!state.surface->create(generation))
        return;
    state.surface->apply_regions({});
    const Size size = size_of_class(0);
    state.surface->place(size.width, size.height);
    state.last_size = {size.width, size.height};
    state.load_generation = generation;
    state.shown = false;
    state.window_state = state.facts.xwayland_ui() ? WindowState::Focusable : WindowState::Unfocusable;
    schedule_indicator_task(state, kLoadWatchdog,
                            [generation](IndicatorState& s) { warn_indicator_load_timeout(s, generation); });
}

void close_indicator_window(IndicatorState& state)
{
    if (state.has_window())
        state.surface->close();
}

void hide_indicator_window(IndicatorState& state)
{
    state.surface->hide();
}

void make_indicator_unfocusable(IndicatorState& state)
{
    state.surface->make_unfocusable();
}

void start_indicator_helper_threads(IndicatorState& state)
{
    if (state.has_window())
        state.surface->show_transparent();
}

void place_indicator_window(IndicatorState& state, Size size, bool await_paint)
{
    if (!state.has_window())
        return;
    const bool resized = !state.last_size || std::abs(state.last_size->first - size.width) > 0.5 ||
                         std::abs(state.last_size->second - size.height) > 0.5;
    state.surface->place(size.width, size.height);
    state.last_size = {size.width, size.height};
    if (!await_paint || !resized || !state.shown || state.facts.wayland_session)
        return;
    state.surface->make_transparent();
    state.paint_wait = PaintWait::ResizePaint;
    state.expected_width = size.width;
    state.expected_height = size.height;
    const std::uint64_t generation = ++state.generation_counter;
    state.pending_reveal = generation;
    schedule_indicator_task(state, kResizePaintFailsafe,
                            [generation](IndicatorState& s) { reveal_after_paint_timeout(s, generation); });
}

void store_interactive_regions(IndicatorState& state, std::vector<Region> regions)
{
    state.page_regions = std::move(regions);
    if (state.has_window() && state.shown)
        state.surface->apply_regions(state.page_regions);
    else if (state.has_window())
        state.surface->apply_regions({});
}

void reset_interactive_regions(IndicatorState& state)
{
    state.page_regions.clear();
    if (state.has_window())
        state.surface->apply_regions({});
}

void prepare_indicator_at_start(IndicatorState& state)
{
    ensure_indicator_window(state);
    if (!state.has_window())
        return;
    start_indicator_helper_threads(state);
    schedule_indicator_task(state, kIdleWarmUp, [](IndicatorState& s) { hide_or_recreate_idle_indicator(s); });
}

void hide_or_recreate_idle_indicator(IndicatorState& state)
{
    if (!state.has_window() || state.shown)
        return;
    if (!state.facts.wayland_session) {
        hide_indicator_window(state);
        return;
    }
    reset_interactive_regions(state);
    close_indicator_window(state);
    forget_window(state);
    ensure_indicator_window(state);
}

void forget_window(IndicatorState& state)
{
    state.window_state = WindowState::Absent;
    state.pending_events.clear();
    state.page_ready = false;
    state.shown = false;
    state.last_size.reset();
}

} // namespace orvane::indicator
