// Where the indicator goes and how big it is, from the monitor the toolkit reports.

#include "app/indicator/placement.hpp"
#include "app/indicator/window_control.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::app::indicator {
namespace {

// Checks the arithmetic that turns a monitor reported by the toolkit into the indicator's
// rectangle. The monitor is first converted to placement units, which divides out its own scale
// and the text scale; indicator_rect then sizes and places the window in those units, and scaled
// multiplies by the text scale to get what the toolkit is asked for. The remaining tests cover the
// inputs and the last step of that path: the limits of the size scale, the text scale from the DPI
// setting, and rounding to pixels.
TEST(IndicatorPlacement, TheWindowSitsCentredNearTheBottomScaledByMonitorAndText)
{
    struct Case {
        const char* name;
        PhysicalMonitor monitor;
        double text_scale;
        Size base;
        Rect placed;        // placement units
        Rect asked_logical; // what the toolkit is asked for: placed × text scale
    };
    const Rect hd{0, 0, 1920, 1080};
    // With text scale 1.25, 1920 × 1080 becomes 1536 × 864 units and the window 425 × 150. Its x
    // is (1536 − 425) / 2 = 555.5, rounded to 556, and its y is 864 − 88 − 150 = 626; times 1.25
    // that gives 695 and 782.5. The asked values stay fractional, as only the placement is
    // rounded.
    const Case cases[] = {
        {"a bare 1920×1080 monitor: 88 above the bottom edge",
         {hd, hd, 1},
         1,
         {340, 120},
         {790, 872, 340, 120},
         {790, 872, 340, 120}},
        {"a bottom panel: directly on the work area",
         {hd, {0, 0, 1920, 1040}, 1},
         1,
         {340, 120},
         {790, 920, 340, 120},
         {790, 920, 340, 120}},
        {"monitor scale 2: 1.25 at most, so 425×150",
         {{0, 0, 3840, 2160}, {0, 0, 3840, 2160}, 2},
         1,
         {340, 120},
         {748, 842, 425, 150},
         {748, 842, 425, 150}},
        {"text scale 1.25 on a scale-1 monitor",
         {hd, hd, 1},
         1.25,
         {340, 120},
         {556, 626, 425, 150},
         {695, 782.5, 531.25, 187.5}},
        {"an odd width on a second monitor",
         {{1920, 0, 1365, 768}, {1920, 0, 1365, 768}, 1},
         1,
         {340, 120},
         {1920 + 513, 560, 340, 120},
         {2433, 560, 340, 120}},
        {"the language question", {hd, hd, 1}, 1, {480, 156}, {720, 836, 480, 156}, {720, 836, 480, 156}},
    };
    for (const auto& c : cases) {
        const MonitorInfo monitor = monitor_in_placement_units(c.monitor, c.text_scale);
        const Rect placed = indicator_rect(monitor, c.base);
        EXPECT_EQ(placed, c.placed) << c.name;
        EXPECT_EQ(scaled(placed, c.text_scale), c.asked_logical) << c.name;
    }
    // Without a monitor the default stands in.
    EXPECT_EQ(indicator_rect(MonitorInfo{}, size_of_class(0)), (Rect{790, 872, 340, 120}));
}

TEST(IndicatorPlacement, TheSizeScaleStaysBetweenOneAndAQuarterMore)
{
    struct Case {
        double k;
        Size size;
    };
    // The limit works upwards only: 1.1 gives 374 × 132, while 3 is cut to 1.25. Zero, negative
    // and NaN scales count as 1, so the window never gets an empty or negative size.
    const Case cases[] = {
        {0.5, {170, 60}}, // below 1 is kept
        {1.1, {374, 132}}, {1.25, {425, 150}}, {3, {425, 150}},
        {0, {340, 120}},   {-2, {340, 120}},   {std::nan(""), {340, 120}},
    };
    for (const auto& c : cases) {
        const MonitorInfo monitor{.scale = c.k};
        const Rect r = indicator_rect(monitor, {340, 120});
        EXPECT_EQ((Size{r.width, r.height}), c.size) << c.k;
    }
}

TEST(IndicatorPlacement, TextScaleComesFromTheDesktopsDpiSetting)
{
    // The setting is in 1024ths of a DPI, with 96 DPI as scale 1: 122880 / 1024 = 120, and 120 /
    // 96 = 1.25. Zero and −1 mean no usable value and give 1.
    EXPECT_EQ(text_scale_from_xft_dpi(122880), 1.25);
    EXPECT_EQ(text_scale_from_xft_dpi(98304), 1.0);
    EXPECT_EQ(text_scale_from_xft_dpi(-1), 1.0);
    EXPECT_EQ(text_scale_from_xft_dpi(0), 1.0);
}

TEST(IndicatorPlacement, PixelsRoundHalfAwayFromZeroWithinTheIntegerRange)
{
    EXPECT_EQ(to_pixel(12.5), 13);
    EXPECT_EQ(to_pixel(-12.5), -13);
    EXPECT_EQ(to_pixel(10.49), 10);
    // NaN and values beyond 32 bits need handling before the conversion, because casting such a
    // double to an integer is undefined in C++.
    EXPECT_EQ(to_pixel(std::nan("")), 0);
    EXPECT_EQ(to_pixel(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(to_pixel(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(to_pixel(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
}

} // namespace
} // namespace ov::app::indicator
