#include "app/indicator/page_link.hpp"

namespace ov::app::indicator {

namespace {

bool current_window(const IndicatorState& state, std::uint64_t generation)
{
    return state.has_window() && state.load_generation == generation;
}

} // namespace

void indicator_emit(IndicatorState& state, std::string_view event, Json payload)
{
    if (!state.has_window())
        return;
    if (state.page_ready) {
        state.surface->emit(event, payload);
        return;
    }
    if (event == "audio-levels")
        return;
    state.pending_events.emplace_back(std::string(event), std::move(payload));
}

void indicator_payloads(IndicatorState& state, VisualState visual)
{
    state.shown_kind = kind_of(visual);
    indicator_emit(state, "visual-state", to_json(visual));
}

void emit_waveform_gradient(IndicatorState& state, const ov::core::WaveformGradient& gradient)
{
    indicator_emit(state, "waveform-gradient",
                   Json{{"color1Enabled", gradient.color1Enabled},
                        {"color1", gradient.color1},
                        {"color2Enabled", gradient.color2Enabled},
                        {"color2", gradient.color2}});
}

void emit_pointer_left(IndicatorState& state)
{
    indicator_emit(state, "pointer-left", nullptr);
}

void flush_indicator_queue(IndicatorState& state)
{
    if (!state.has_window())
        return;
    state.page_ready = true;
    auto pending = std::exchange(state.pending_events, {});
    for (const auto& [event, payload] : pending)
        state.surface->emit(event, payload);
    emit_waveform_gradient(state, state.callbacks.gradient_source());
}

void mark_indicator_page_not_ready(IndicatorState& state, std::uint64_t generation)
{
    if (current_window(state, generation))
        state.page_ready = false;
}

} // namespace ov::app::indicator
