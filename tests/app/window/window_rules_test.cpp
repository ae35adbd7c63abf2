#include "app/window/main_window.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ov::app::window {
namespace {

TEST(MainWindowPlacement, AWindowCountsAsOnScreenOnlyWhenItOverlapsAMonitor)
{
    const std::vector<ScreenRect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        ScreenRect window;
        bool on_screen;
    };
    // clang-format off
    const Case cases[] = {
        {{100, 100, 800, 600}, true},
        {{1800, 50, 400, 400}, true},        // across both monitors
        {{-900, 100, 800, 600}, false},      // wholly left of every monitor
        {{-800, 100, 800, 600}, false},      // right edge touching the first monitor's left edge
        {{-799, 100, 800, 600}, true},       // one pixel in
        {{3200, 0, 800, 600}, false},        // touching the second monitor's right edge
        {{100, 1080, 800, 600}, false},      // below the first monitor
        {{100, -600, 800, 600}, false},      // top edge touching
        {{2147483000, 0, 4000, 10}, false},  // near the end of the signed range
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ(overlaps_a_monitor(c.window, monitors), c.on_screen) << c.window.x << "," << c.window.y;
    EXPECT_FALSE(overlaps_a_monitor({0, 0, 100, 100}, {}));
}

} // namespace
} // namespace ov::app::window
