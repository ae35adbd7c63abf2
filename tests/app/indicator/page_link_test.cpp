// The reveal handshake, the page's event queue and the window's life, as the
// window and the page see them.

#include "indicator_rig.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/page_link.hpp"
#include "app/indicator/regions.hpp"
#include "app/indicator/reveal.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/window_control.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::app::indicator::test {
namespace {

using Calls = std::vector<std::string>;

// Drives the indicator through a rig and checks the surface calls, page events and state flags
// that result. Tests run operations on the state, move time forward with advance, and drain what
// the surface recorded, so an expectation covers only what happened since the last drain.
// Beginning a session builds the window transparent, with a reveal pending and a page not yet
// ready. From there flush_indicator_queue plays the page's ready report and the painted handlers
// play its paint reports, while load_generation ties news about a page to the window it belongs
// to.
bool has(const Calls& calls, const std::string& call)
{
    // Whole strings are compared, so "close" does not match "close_keeping_page", and a number
    // such as the one in "create 2" is part of the call being looked for.
    return std::ranges::find(calls, call) != calls.end();
}

// The start value 100 comes back as "startedAt":100.0 in the recording states expected further
// down. Paint reports and completions must name the same session id, so a test with a second
// appearance passes its own.
void begin(Rig& rig, const std::string& session = "indicator-session-1")
{
    rig.run([&](IndicatorState& s) { begin_indicator_session(s, session, 100); });
}

// Two things end the transparent wait: a paint report naming the current session, or 150 ms
// passing. The pair 149 and 150 ms pins the failsafe to the millisecond.
TEST(RevealHandshake, AnAppearanceStaysTransparentUntilItsPaintIsReportedOrTheFailsafe)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> report;
        bool revealed;
    };
    const Case cases[] = {
        {"the page reports the current session painted",
         [](Rig& r) { r.run([](IndicatorState& s) { on_visual_state_painted(s, "indicator-session-1"); }); }, true},
        {"a report of another session is ignored",
         [](Rig& r) { r.run([](IndicatorState& s) { on_visual_state_painted(s, "indicator-session-0"); }); }, false},
        {"a report without a session (the page painted hidden) is ignored",
         [](Rig& r) { r.run([](IndicatorState& s) { on_visual_state_painted(s, std::nullopt); }); }, false},
        {"149 ms without a report", [](Rig& r) { r.advance(149ms); }, false},
        {"150 ms without a report", [](Rig& r) { r.advance(150ms); }, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        begin(rig);
        // Draining here splits the check in two: the appearance itself must not contain a reveal,
        // and the list taken after the report holds only what the report or the elapsed time
        // caused.
        const auto shown = rig.surface->take_calls();
        EXPECT_TRUE(has(shown, "show_transparent")) << c.name;
        EXPECT_TRUE(has(shown, "keep_above")) << c.name;
        EXPECT_FALSE(has(shown, "reveal")) << c.name;
        c.report(rig);
        EXPECT_EQ(has(rig.surface->take_calls(), "reveal"), c.revealed) << c.name;
    }
}

TEST(RevealHandshake, AShowOnScreenIsOpaqueAtOnceAndLateReportsChangeNothing)
{
    Rig rig;
    begin(rig);
    // Lets the failsafe reveal the window, then drops those calls. The late paint report is
    // thereby judged alone: the reveal is already spent, so it must cause no surface call at all.
    rig.advance(150ms);
    rig.surface->take_calls();
    rig.run([](IndicatorState& s) { on_visual_state_painted(s, "indicator-session-1"); });
    EXPECT_TRUE(rig.surface->take_calls().empty()) << "a report after the failsafe";

    // The window is already up, so this show goes straight to opaque and has no paint to wait for.
    // A second waiting timer would mean that a failsafe had been armed for nothing.
    rig.run(
        [](IndicatorState& s) { show_visual_state(s, 0, screen::Processing{.session_id = "indicator-session-1"}); });
    const auto calls = rig.surface->take_calls();
    EXPECT_TRUE(has(calls, "reveal"));
    EXPECT_FALSE(has(calls, "show_transparent"));
    EXPECT_EQ(rig.state.paint_wait, PaintWait::NoWait);
    EXPECT_EQ(rig.scheduler->waiting(), 1u) << "only the load watchdog waits; no failsafe was armed";
}

// A size change makes an opaque window transparent again until the page reports a paint of the new
// size; both width and height have to match.
TEST(RevealHandshake, AResizeOnX11WaitsForAPaintWithinOnePixelOfTheNewSize)
{
    struct Case {
        double width, height;
        bool revealed;
    };
    // The new size is 360 × 120. 359 and 361 are one pixel off and pass, as does a height of 121;
    // 357 is three short, and 118.5 misses the height by one and a half although its width is
    // exact.
    for (const auto c : {Case{359, 120, true}, Case{361, 121, true}, Case{357, 120, false}, Case{360, 118.5, false}}) {
        Rig rig;
        begin(rig);
        // Ends the wait of the first appearance, so that the ResizePaint seen below can only come
        // from the size change.
        rig.advance(150ms);
        rig.run([](IndicatorState& s) { show_language_pending(s, "indicator-session-1", "German"); });
        EXPECT_TRUE(has(rig.surface->take_calls(), "make_transparent"));
        EXPECT_EQ(rig.state.paint_wait, PaintWait::ResizePaint);
        rig.run([&](IndicatorState& s) { on_indicator_resize_painted(s, c.width, c.height); });
        EXPECT_EQ(rig.state.paint_wait == PaintWait::NoWait, c.revealed) << c.width << "x" << c.height;
        // Counts for the two refused sizes, which are still waiting at this point: a matching
        // paint that never comes must not leave the window transparent for good.
        rig.advance(2s);
        EXPECT_EQ(rig.state.paint_wait, PaintWait::NoWait) << "the 2 s failsafe ends any wait";
    }
}

TEST(IndicatorPageQueue, EventsWaitInOrderUntilReadyAndLevelsAreDroppedMeanwhile)
{
    Rig rig;
    begin(rig);
    // All of this happens before the page is ready. State changes are queued one by one, not
    // merged, so even the brief thinking state is delivered; an audio level is only useful at its
    // moment and is not kept.
    rig.run([](IndicatorState& s) {
        emit_audio_levels(s, 0.5);
        set_indicator_thinking(s, true);
        set_indicator_thinking(s, false);
        emit_retry_state(s, true, 1, 3);
    });
    EXPECT_TRUE(rig.surface->take_events().empty());
    rig.run([](IndicatorState& s) {
        flush_indicator_queue(s);
        emit_audio_levels(s, std::numeric_limits<double>::infinity());
    });
    std::vector<std::string> names;
    // Visual states are reduced to their kind, which keeps session id and start time out of the
    // comparison. Other payloads are compared as dumped text, so the order of their keys counts as
    // well.
    for (const auto& [event, payload] : rig.surface->take_events())
        names.push_back(event +
                        (event == "visual-state" ? ":" + payload["kind"].get<std::string>() : ":" + payload.dump()));
    // The first recording state comes from begin, the next two from thinking going on and off. The
    // flush sends the gradient after the queued events. The 0.5 level is absent, and infinity,
    // which JSON cannot express, appears as null.
    EXPECT_EQ(
        names,
        (std::vector<std::string>{
            "visual-state:recording", "visual-state:thinking", "visual-state:recording",
            R"(retry-state:{"isRetrying":true,"attempt":1,"maxRetries":3})",
            R"(waveform-gradient:{"color1Enabled":true,"color1":"#8921e4","color2Enabled":true,"color2":"#c9a2f2"})",
            "audio-levels:null"}));
}

TEST(IndicatorPageQueue, WithoutAWindowEventsAreLostAndAReloadHoldsThemAgain)
{
    Rig rig;
    // Without a window there is no page to queue for, so the retry event is discarded. Were it
    // kept, it would turn up after the flush that follows begin.
    rig.run([](IndicatorState& s) {
        emit_retry_state(s, true, 1, 3);
        flush_indicator_queue(s);
    });
    EXPECT_FALSE(rig.state.page_ready) << "a ready report without a window changes nothing";
    begin(rig);
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    for (const auto& [event, payload] : rig.surface->take_events())
        EXPECT_NE(event, "retry-state") << "sent while there was no window";

    // The not-ready mark works only with the generation of the current window. It puts the page
    // back into the queueing state, and a second ready report releases what was emitted in
    // between.
    const auto generation = rig.state.load_generation;
    rig.run([&](IndicatorState& s) {
        mark_indicator_page_not_ready(s, generation);
        emit_retry_state(s, false, 0, 0);
    });
    EXPECT_TRUE(rig.surface->take_events().empty());
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    EXPECT_EQ(rig.surface->take_events().front().first, "retry-state");
}

TEST(IndicatorPageQueue, NewsOfAnEarlierWindowLeavesTheCurrentOneAlone)
{
    Rig rig;
    begin(rig);
    // The page has to be ready first; otherwise a stale not-ready mark that wrongly got through
    // would leave page_ready unchanged and go unnoticed.
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    // One less than the current generation stands for a window that has gone. Each of the four
    // handlers must compare generations before it touches the state.
    const auto stale = rig.state.load_generation - 1;
    rig.run([&](IndicatorState& s) {
        mark_indicator_page_not_ready(s, stale);
        warn_indicator_load_timeout(s, stale);
        on_indicator_page_stopped(s, "Crashed", stale);
        on_indicator_window_destroyed(s, stale);
    });
    EXPECT_TRUE(rig.state.page_ready);
    EXPECT_TRUE(rig.state.has_window());

    // The same stop report with the current generation does take effect: it closes the window,
    // which forces the next show to create a second one.
    rig.run([&](IndicatorState& s) { on_indicator_page_stopped(s, "Crashed", s.load_generation); });
    EXPECT_FALSE(rig.state.has_window());
    EXPECT_TRUE(has(rig.surface->take_calls(), "close"));
    rig.run([](IndicatorState& s) { show_visual_state(s, 0, screen::Recording{.session_id = "indicator-session-1"}); });
    EXPECT_TRUE(has(rig.surface->take_calls(), "create 2")) << "the next show builds a fresh window";
}

TEST(IndicatorWindow, OnWaylandAHideClosesTheWindowAndTheNextPageGetsTheQueuedState)
{
    Rig rig({.wayland_session = true, .native_wayland_ui = true});
    rig.surface->keeps_pages = false; // the next window's page loads afresh
    begin(rig);
    // Only a page that has reported ready is kept when its window closes, so without this flush
    // the hide below would record "close" instead.
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    rig.run([](IndicatorState& s) { post_processing_complete(s, "indicator-session-1", std::nullopt); });
    EXPECT_TRUE(has(rig.surface->take_calls(), "close_keeping_page"));
    EXPECT_FALSE(rig.state.has_window());
    // Drops what the first page received, so that the empty list expected below speaks for the
    // second page alone.
    rig.surface->take_events();

    begin(rig, "indicator-session-2");
    const auto calls = rig.surface->take_calls();
    EXPECT_TRUE(has(calls, "create 2"));
    EXPECT_FALSE(has(calls, "keep_above")) << "a native Wayland window is not kept above";
    EXPECT_TRUE(rig.surface->take_events().empty()) << "the new page has not reported ready";
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    EXPECT_EQ(rig.surface->take_states(),
              std::vector<std::string>{R"({"kind":"recording","sessionId":"indicator-session-2","startedAt":100.0})"});
}

// Here the surface does keep the page. Its ready flag outlives the window, so events for the
// second appearance go out at once without another flush, and only the paint of the new session is
// still awaited.
TEST(IndicatorWindow, OnWaylandTheNextWindowTakesTheReadyPageAndWaitsOnlyForTheStatePaint)
{
    Rig rig({.wayland_session = true, .native_wayland_ui = true});
    begin(rig);
    rig.run([](IndicatorState& s) { flush_indicator_queue(s); });
    rig.run([](IndicatorState& s) { post_processing_complete(s, "indicator-session-1", std::nullopt); });
    auto calls = rig.surface->take_calls();
    EXPECT_TRUE(has(calls, "close_keeping_page"));
    EXPECT_FALSE(has(calls, "close"));
    EXPECT_FALSE(rig.state.has_window());
    rig.surface->take_events();

    // The gradient is sent ahead of the state, so the page has current colours before it draws the
    // recording.
    begin(rig, "indicator-session-2");
    calls = rig.surface->take_calls();
    EXPECT_TRUE(has(calls, "create 2")) << "each appearance has a window of its own";
    EXPECT_TRUE(has(calls, "show_transparent"));
    EXPECT_FALSE(has(calls, "reveal"));
    EXPECT_TRUE(rig.state.page_ready);
    std::vector<std::string> events;
    for (const auto& [event, payload] : rig.surface->take_events())
        events.push_back(event == "visual-state" ? payload.dump() : event);
    EXPECT_EQ(events,
              (std::vector<std::string>{"waveform-gradient",
                                        R"({"kind":"recording","sessionId":"indicator-session-2","startedAt":100.0})"}))
        << "the kept page has said it is ready already; the colours may have changed meanwhile";
    rig.run([](IndicatorState& s) { on_visual_state_painted(s, "indicator-session-2"); });
    EXPECT_TRUE(has(rig.surface->take_calls(), "reveal"));
}

TEST(IndicatorWindow, OnWaylandAPageIsClosedWithItsWindowWhenNotReadyOrStopped)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> close;
    };
    const Case cases[] = {
        {"a hide before the page said it is ready",
         [](Rig& r) {
             r.run([](IndicatorState& s) { post_processing_complete(s, "indicator-session-1", std::nullopt); });
         }},
        {"the page's process ended",
         [](Rig& r) {
             // Makes the page ready first, so the plain close is due to the ended process and not
             // to a page that had yet to load.
             r.run([](IndicatorState& s) { flush_indicator_queue(s); });
             r.run([](IndicatorState& s) { on_indicator_page_stopped(s, "Crashed", s.load_generation); });
         }},
    };
    for (const auto& c : cases) {
        Rig rig({.wayland_session = true, .native_wayland_ui = true});
        begin(rig);
        c.close(rig);
        const auto calls = rig.surface->take_calls();
        EXPECT_TRUE(has(calls, "close")) << c.name;
        EXPECT_FALSE(has(calls, "close_keeping_page")) << c.name;
        // The surface would hand over a kept page here, so page_ready being false shows that none
        // was kept.
        begin(rig, "indicator-session-2");
        EXPECT_FALSE(rig.state.page_ready) << c.name << ": the new page loads afresh";
    }
}

TEST(IndicatorWindow, OnX11AHideKeepsTheWindowAndAWindowThatCannotBeBuiltRefusesTheShow)
{
    Rig rig;
    begin(rig);
    // On X11 hiding clears shown but leaves has_window true, so the two flags must not be taken
    // for one another.
    rig.run([](IndicatorState& s) { post_processing_complete(s, "indicator-session-1", std::nullopt); });
    const auto calls = rig.surface->take_calls();
    EXPECT_TRUE(has(calls, "hide"));
    EXPECT_FALSE(has(calls, "close"));
    EXPECT_TRUE(rig.state.has_window());
    EXPECT_FALSE(rig.state.shown);

    Rig broken;
    // When the surface cannot create a window, the show returns false. A failure notice is refused
    // as well, and neither its 10 ms hide timer nor a load watchdog may be left waiting.
    broken.surface->creatable = false;
    EXPECT_FALSE(broken.run([](IndicatorState& s) { return show_visual_state(s, 0, std::nullopt); }));
    broken.run([](IndicatorState& s) { show_insertion_failure(s, "indicator-session-1", {.duration_ms = 10}); });
    EXPECT_EQ(broken.scheduler->waiting(), 0u) << "a refused show arms no timer";
}

TEST(IndicatorWindow, TheWarmUpShowsTheWindowOnceAndPutsItAwayUnlessShownMeanwhile)
{
    Rig idle;
    idle.run([](IndicatorState& s) { prepare_indicator_at_start(s); });
    EXPECT_TRUE(has(idle.surface->take_calls(), "show_transparent"));
    idle.advance(2s);
    EXPECT_TRUE(has(idle.surface->take_calls(), "hide"));

    Rig busy;
    // The session starts inside the two seconds of the warm-up. The hide due at their end must
    // then be skipped, or it would take a live recording off the screen.
    busy.run([](IndicatorState& s) { prepare_indicator_at_start(s); });
    begin(busy);
    busy.surface->take_calls();
    busy.advance(2s);
    EXPECT_FALSE(has(busy.surface->take_calls(), "hide"));
}

TEST(IndicatorWindow, TheQuitResetCancelsTimersThePendingRevealAndTheRegions)
{
    Rig rig;
    begin(rig);
    // Sets up all that the reset has to undo: begin left a reveal pending, one region is stored,
    // and the failure notice has a 100 ms timer running.
    rig.run([](IndicatorState& s) {
        store_interactive_regions(s, {{.id = "cancel", .x = 1, .y = 2, .width = 3, .height = 4}});
        show_insertion_failure(s, "indicator-session-1", {.duration_ms = 100});
    });
    EXPECT_TRUE(has(rig.surface->take_calls(), "regions 1"));
    rig.run([](IndicatorState& s) { reset_indicator_at_quit(s); });
    EXPECT_TRUE(rig.state.timers.empty());
    EXPECT_FALSE(rig.state.pending_reveal);
    EXPECT_TRUE(rig.state.page_regions.empty());
    EXPECT_TRUE(has(rig.surface->take_calls(), "regions 0"));
    // Clears earlier events, then moves well past the 100 ms of the notice. A timer that survived
    // the reset would send a state here.
    rig.surface->take_events();
    rig.advance(1s);
    EXPECT_TRUE(rig.surface->take_states().empty()) << "the failure's timer no longer hides";
}

} // namespace
} // namespace ov::app::indicator::test
