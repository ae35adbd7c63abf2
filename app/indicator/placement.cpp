#include "app/indicator/placement.hpp"

#include <cmath>
#include <limits>

namespace ov::app::indicator {

namespace {

constexpr double kDpiUnit = 1024.0 * 96.0;
// Without a panel the window keeps this far above the monitor's bottom edge.
constexpr double kBareBottomMargin = 88;
constexpr double kLargestScale = 1.25;

double size_scale(double k)
{
    if (std::isnan(k) || k <= 0)
        return 1;
    return k < kLargestScale ? k : kLargestScale;
}

} // namespace

double text_scale_from_xft_dpi(std::int64_t dpi)
{
    return dpi >= 1 ? static_cast<double>(dpi) / kDpiUnit : 1.0;
}

MonitorInfo monitor_in_placement_units(const PhysicalMonitor& monitor, double text_scale)
{
    const double k = static_cast<double>(monitor.scale_factor) * text_scale;
    const auto unit = [k](const Rect& r) { return Rect{r.x / k, r.y / k, r.width / k, r.height / k}; };
    return {.monitor = unit(monitor.geometry), .work_area = unit(monitor.work_area), .scale = k};
}

Rect indicator_rect(const MonitorInfo& monitor, Size base)
{
    const bool bare = monitor.work_area == monitor.monitor;
    const Rect& area = bare ? monitor.monitor : monitor.work_area;
    const double margin = bare ? kBareBottomMargin : 0;
    const double s = size_scale(monitor.scale);
    const double h = std::floor(base.height * s + 0.5);
    const double w = std::floor(base.width * s + 0.5);
    const double x = std::floor(area.x + area.width * 0.5 - w * 0.5 + 0.5);
    const double y = std::floor(area.y + area.height - h - margin + 0.5);
    return {x, y, w, h};
}

std::int32_t to_pixel(double value)
{
    if (std::isnan(value))
        return 0;
    const double rounded = std::round(value); // halves away from zero
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

} // namespace ov::app::indicator
