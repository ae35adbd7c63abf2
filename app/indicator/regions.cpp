#include "app/indicator/regions.hpp"

namespace ov::app::indicator {

std::vector<PixelRect> region_pixels(const std::vector<Region>& regions, double t)
{
    std::vector<PixelRect> rects;
    rects.reserve(regions.size());
    for (const auto& r : regions)
        rects.push_back({to_pixel(r.x * t), to_pixel(r.y * t), to_pixel(r.width * t), to_pixel(r.height * t)});
    return rects;
}

std::vector<Rect> region_layout_rects(const std::vector<Region>& regions, const Rect& window, double t)
{
    std::vector<Rect> rects;
    rects.reserve(regions.size());
    for (const auto& r : regions)
        rects.push_back({(r.x + window.x) * t, (r.y + window.y) * t, r.width * t, r.height * t});
    return rects;
}

void set_page_regions(IndicatorState& state, std::vector<Region> regions)
{
    state.page_regions = std::move(regions);
    store_interactive_regions(state, state.has_window() && state.shown ? state.page_regions : std::vector<Region>{});
}

void store_interactive_regions(IndicatorState& state, std::vector<Region> regions)
{
    state.shape_regions = std::move(regions);
    apply_interactive_regions_shape(state);
}

void apply_interactive_regions_shape(IndicatorState& state)
{
    auto rects = region_pixels(state.shape_regions, state.text_scale);
    update_gate_rects(state);
    if (state.has_window())
        state.surface->apply_shape(rects);
}

void reset_interactive_regions(IndicatorState& state)
{
    state.page_regions.clear();
    state.shape_regions.clear();
    apply_interactive_regions_shape(state);
}

void update_gate_rects(IndicatorState& state)
{
    std::vector<Rect> rects;
    if (state.placement && state.hyprland_ui)
        rects = region_layout_rects(state.shape_regions, state.placement->rect, state.text_scale);
    std::lock_guard lock(state.gate_rects->mutex);
    state.gate_rects->rects = std::move(rects);
}

} // namespace ov::app::indicator
