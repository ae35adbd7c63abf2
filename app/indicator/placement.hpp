#pragma once

// Where the indicator sits and how big it is: centred near the bottom of one
// monitor, sized by its visual state and the desktop's text scale. Pure
// arithmetic; the window code measures the monitor and applies the result.
//
// The placement unit is a monitor's physical pixel divided by (its scale
// factor × the text scale); with text scale 1 it is the desktop's logical pixel.

#include <cstdint>

namespace ov::app::indicator {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
};

// A monitor in placement units; the default stands in when none can be measured.
struct MonitorInfo {
    Rect monitor{0, 0, 1920, 1080};
    Rect work_area{0, 0, 1920, 1080};
    double scale = 1;
    bool operator==(const MonitorInfo&) const = default;
};

// A monitor as the toolkit reports it: physical pixels and an integer scale factor.
struct PhysicalMonitor {
    Rect geometry{};
    Rect work_area{};
    int scale_factor = 1;
};

// The window rectangle last computed, with the monitor it came from.
struct Placement {
    Rect rect{};
    MonitorInfo monitor{};
};

// A whole-pixel rectangle, as input shapes take them.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// "gtk-xft-dpi" (1024 × dots per inch) as a scale; 1 for a missing or
// nonsensical value (-1 when the toolkit has no settings, 0).
double text_scale_from_xft_dpi(std::int64_t dpi);

// The monitor in placement units for text scale `text_scale`.
MonitorInfo monitor_in_placement_units(const PhysicalMonitor& monitor, double text_scale);

// The window rectangle for base size `base` (logical pixels at scale 1) on `monitor`.
Rect indicator_rect(const MonitorInfo& monitor, Size base);

// Rounds half away from zero into the 32-bit range; NaN is 0.
std::int32_t to_pixel(double value);

inline Rect scaled(const Rect& r, double t)
{
    return {r.x * t, r.y * t, r.width * t, r.height * t};
}

} // namespace ov::app::indicator
