// The window's creation, placement and clickable regions as the state asks
// them of the window, on the recording surface.

#include "indicator_rig.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/reveal.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/window_control.hpp"
#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::app::indicator::test {
namespace {

using Calls = std::vector<std::string>;

void begin_session(Rig& rig, const std::string& session = "indicator-session-1")
{
    rig.run([&](IndicatorState& s) { begin_indicator_session(s, session, 100); });
}

TEST(IndicatorWindowPlacement, CreationPlacesOnTheMeasuredMonitorAtTheTextScaleAndASecondDoesNothing)
{
    Rig rig;
    rig.surface->xft_dpi = 122880; // text scale 1.25
    rig.surface->monitor = PhysicalMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1};
    rig.run([](IndicatorState& s) { ensure_indicator_window(s); });
    EXPECT_EQ(rig.surface->created_at, (Rect{695, 782.5, 531.25, 187.5}));
    EXPECT_EQ(rig.state.last_rect, (Rect{556, 626, 425, 150}));
    EXPECT_EQ(rig.state.text_scale, 1.25);
    ASSERT_EQ(rig.surface->moves.size(), 1u);
    EXPECT_EQ(rig.surface->moves.back(), (Rect{695, 782.5, 531.25, 187.5}));

    rig.run([](IndicatorState& s) { ensure_indicator_window(s); });
    EXPECT_EQ(rig.surface->monitor_queries, 1) << "a window that exists is not measured again";
    EXPECT_EQ(rig.surface->moves.size(), 1u);
}

TEST(IndicatorWindowPlacement, EachAppearanceMeasuresAgainWhileSizeChangesOnScreenReuseTheMonitor)
{
    Rig rig;
    rig.surface->monitor = PhysicalMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1};
    begin_session(rig);
    EXPECT_EQ(rig.state.last_rect, (Rect{790, 920, 340, 120}));
    const int after_first = rig.surface->monitor_queries;
    // While shown the monitor is not looked up again.
    rig.surface->monitor = PhysicalMonitor{{0, 0, 1280, 720}, {0, 0, 1280, 720}, 1};
    rig.run([](IndicatorState& s) { show_insertion_failure(s, "indicator-session-1", {.duration_ms = 100}); });
    EXPECT_EQ(rig.surface->monitor_queries, after_first);
    EXPECT_EQ(rig.state.last_rect, (Rect{790, 880, 340, 160}));
    // After a hide the next appearance measures the (now smaller) monitor.
    rig.run([](IndicatorState& s) { hide_indicator_if_current(s, "indicator-session-1", "test"); });
    begin_session(rig, "indicator-session-2");
    EXPECT_EQ(rig.surface->monitor_queries, after_first + 1);
    EXPECT_EQ(rig.state.last_rect, (Rect{470, 512, 340, 120}));
}

TEST(IndicatorWindowPlacement, WithoutAMonitorOrAnAnswerTheDefaultRectangleAndTextScaleOneServe)
{
    Rig rig;
    rig.surface->monitor.reset();
    rig.surface->xft_dpi.reset(); // the main thread did not answer in time
    rig.run([](IndicatorState& s) { ensure_indicator_window(s); });
    EXPECT_EQ(rig.surface->created_at, (Rect{790, 872, 340, 120}));
    EXPECT_EQ(rig.state.text_scale, 1.0);
}

TEST(IndicatorWindowPlacement, OnX11OnlyASizeChangeOnScreenGoesTransparentUntilPainted)
{
    Rig rig;
    begin_session(rig);
    rig.run([](IndicatorState& s) { on_visual_state_painted(s, "indicator-session-1"); });
    rig.surface->take_calls();
    rig.run([](IndicatorState& s) { place_indicator_window(s, size_of_class(0)); });
    EXPECT_EQ(rig.surface->take_calls(), (Calls{"place 340x120"}));
    EXPECT_EQ(rig.state.paint_wait, PaintWait::NoWait);

    rig.run([](IndicatorState& s) { place_indicator_window(s, size_of_class(3)); });
    EXPECT_EQ(rig.surface->take_calls(), (Calls{"make_transparent", "place 360x120"}));
    EXPECT_EQ(rig.state.paint_wait, PaintWait::ResizePaint);
    EXPECT_EQ(rig.state.expected_width, 360);

    Rig wayland({.wayland_session = true, .native_wayland_ui = true});
    begin_session(wayland);
    wayland.surface->take_calls();
    wayland.run([](IndicatorState& s) { place_indicator_window(s, size_of_class(3)); });
    EXPECT_EQ(wayland.surface->take_calls(), (Calls{"place 360x120"}));
}

TEST(IndicatorWindowPlacement, AnUnmanagedWindowIsNudgedOnePixelDownBeforeItsPlace)
{
    Rig rig({.override_redirect = true});
    rig.run([](IndicatorState& s) { ensure_indicator_window(s); });
    rig.surface->moves.clear();
    rig.run([](IndicatorState& s) { start_indicator_helper_threads(s); });
    EXPECT_EQ(rig.surface->moves, (std::vector<Rect>{{790, 873, 340, 120}, {790, 872, 340, 120}}));

    Rig managed;
    managed.run([](IndicatorState& s) { ensure_indicator_window(s); });
    managed.surface->moves.clear();
    managed.run([](IndicatorState& s) { start_indicator_helper_threads(s); });
    EXPECT_EQ(managed.surface->moves, (std::vector<Rect>{{790, 872, 340, 120}}));
}

TEST(IndicatorWindowLife, ANewWindowWaitsForTheOldOnesDestructionAndGoesOnAfterAWarning)
{
    ov::log::Capture log;
    Rig rig({.wayland_session = true, .native_wayland_ui = true});
    rig.run([](IndicatorState& s) { ensure_indicator_window(s); });
    EXPECT_EQ(rig.surface->take_calls().front(), "create 1") << "nothing was closed before the first window";

    rig.surface->closes_in_time = false;
    rig.run([](IndicatorState& s) { hide_or_recreate_idle_indicator(s); });
    const auto calls = rig.surface->take_calls();
    const auto close = std::ranges::find(calls, "close");
    const auto wait = std::ranges::find(calls, "wait_closed");
    const auto create = std::ranges::find(calls, "create 2");
    ASSERT_NE(create, calls.end());
    EXPECT_LT(close, wait);
    EXPECT_LT(wait, create);
    EXPECT_TRUE(
        log.contains(ov::log::Level::Warn, "Indicator took longer than 500 ms to close before reopening [E-WIN-08]"));
    EXPECT_EQ(rig.state.load_generation, 2u);
    EXPECT_TRUE(rig.state.has_window());
}

TEST(IndicatorRegions, TheShapeFollowsThePageOnlyWhileShownAtTheTextScale)
{
    Rig rig;
    rig.surface->xft_dpi = 122880;
    const std::vector<Region> pill{{.id = "pill", .x = 10, .y = 20, .width = 10.5, .height = 40}};
    rig.run([&](IndicatorState& s) { ensure_indicator_window(s); });
    rig.surface->shapes.clear();
    // Not shown yet: the report is kept, the window stays click-through.
    rig.run([&](IndicatorState& s) { set_page_regions(s, pill); });
    EXPECT_EQ(rig.state.page_regions, pill);
    EXPECT_EQ(rig.surface->shapes.back(), std::vector<PixelRect>{});
    // An appearance applies what the page reported.
    begin_session(rig);
    EXPECT_EQ(rig.surface->shapes.back(), (std::vector<PixelRect>{{13, 25, 13, 50}}));
    // A hide takes every region away.
    rig.run([](IndicatorState& s) { hide_indicator_if_current(s, "indicator-session-1", "test"); });
    EXPECT_EQ(rig.surface->shapes.back(), std::vector<PixelRect>{});
    EXPECT_TRUE(rig.state.page_regions.empty());
}

TEST(IndicatorRegions, RegionsBecomeWholePixelsAndLayoutRectanglesForThePointerGate)
{
    const std::vector<Region> regions{{.id = "a", .x = 10, .y = 0, .width = 10.5, .height = 1},
                                      {.id = "b", .x = -0.5, .y = 2.5, .width = 3, .height = 4}};
    EXPECT_EQ(region_pixels(regions, 1), (std::vector<PixelRect>{{10, 0, 11, 1}, {-1, 3, 3, 4}}));
    EXPECT_EQ(region_pixels(regions, 1.25), (std::vector<PixelRect>{{13, 0, 13, 1}, {-1, 3, 4, 5}}));
    EXPECT_EQ(region_layout_rects(regions, {100, 200, 340, 120}, 2),
              (std::vector<Rect>{{220, 400, 21, 2}, {199, 405, 6, 8}}));

    // Only a window drawn natively on Hyprland feeds the gate.
    Rig x11;
    begin_session(x11);
    x11.run([&](IndicatorState& s) { set_page_regions(s, regions); });
    EXPECT_TRUE(x11.state.gate_rects->rects.empty());
    Rig hyprland({.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Hyprland});
    begin_session(hyprland);
    hyprland.run([&](IndicatorState& s) { set_page_regions(s, regions); });
    EXPECT_EQ(hyprland.state.gate_rects->rects, region_layout_rects(regions, {790, 872, 340, 120}, 1));
}

} // namespace
} // namespace ov::app::indicator::test
