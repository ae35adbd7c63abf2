#include "app/indicator/reveal.hpp"

#include <cmath>

namespace ov::app::indicator {

namespace {

constexpr double kResizeTolerance = 1.0;

void end_paint_wait(IndicatorState& state)
{
    state.paint_wait = PaintWait::NoWait;
    state.pending_reveal.reset();
    if (state.has_window() && state.shown)
        state.surface->reveal();
}

} // namespace

void wait_for_paint(IndicatorState& state, PaintWait wait, std::chrono::milliseconds failsafe)
{
    state.paint_wait = wait;
    const std::uint64_t generation = ++state.generation_counter;
    state.pending_reveal = generation;
    schedule_indicator_task(state, failsafe,
                            [generation](IndicatorState& s) { reveal_after_paint_timeout(s, generation); });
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

} // namespace ov::app::indicator
