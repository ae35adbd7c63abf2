// What the indicator shows, driven through its operations on an injected
// clock, with a surface that records and a page that reports what it is told.

#include "indicator_rig.hpp"

#include "app/indicator/operations.hpp"
#include "app/indicator/page_link.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/suggestion.hpp"
#include "app/indicator/window_control.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace ov::app::indicator::test {
namespace {

using Step = std::function<void(Rig&)>;

// Builds a step that runs later, so the session is copied into it. The inner lambda may refer to
// that copy because `run` finishes before the step returns. `at` comes back as `startedAt` in the
// recording state.
Step begin(std::string session, double at = 100)
{
    return [session, at](Rig& r) { r.run([&](IndicatorState& s) { begin_indicator_session(s, session, at); }); };
}
// Stands for the page saying it is ready: states queued until then are delivered. Later states go
// straight through, except that the Wayland scenario flushes again after its resume.
Step page_ready()
{
    return [](Rig& r) { r.run([](IndicatorState& s) { flush_indicator_queue(s); }); };
}
Step thinking(bool on)
{
    return [on](Rig& r) { r.run([&](IndicatorState& s) { set_indicator_thinking(s, on); }); };
}
// Only starts the delay. The processing state appears once a later `wait` has moved the clock 300
// ms on.
Step stop(std::string session)
{
    return [session](Rig& r) { r.run([&](IndicatorState& s) { show_processing_after_delay(s, session); }); };
}
Step wait(std::chrono::milliseconds by, double wall_after = 0)
{
    return [by, wall_after](Rig& r) {
        // Zero means the wall clock stays as it is. A new value is set before the timers run, so a
        // timer that fires in this step already reads it: `wait(1ms, 2000)` gives a processing
        // state with `startedAt` 2000.
        if (wall_after)
            r.wall_ms = wall_after;
        // Fires the delays that fell due in time order, then runs the tasks they posted. This
        // clock is separate from the wall clock set above.
        r.advance(by);
    };
}
// The texts are fixed so that `formatted` can spell out the whole expected state; that helper
// writes the diff flag as false, so it matches only when `expanded` is left at its default.
Step result(std::string session, bool expanded = false)
{
    return [session, expanded](Rig& r) {
        r.run([&](IndicatorState& s) {
            show_formatted_result(s, session,
                                  {.original_text = "o", .formatted_text = "f", .diff_expanded_by_default = expanded});
        });
    };
}
// Without a reason the indicator hides with "processing-complete"; a given reason is passed on as
// it is.
Step complete(std::string session, std::optional<std::string> reason = std::nullopt)
{
    return
        [session, reason](Rig& r) { r.run([&](IndicatorState& s) { post_processing_complete(s, session, reason); }); };
}
// `ms` has two effects: it is the delay before the notice hides and the `durationMs` the page
// receives.
Step failure(std::string session, std::uint32_t ms)
{
    return [session, ms](Rig& r) {
        r.run([&](IndicatorState& s) {
            show_insertion_failure(s, session, {.kind = "generic", .title = "T", .body = "B", .duration_ms = ms});
        });
    };
}
Step question(std::string session)
{
    return [session](Rig& r) {
        r.run([&](IndicatorState& s) { show_language_question(s, session, {{"de", "German"}}); });
    };
}
Step pending(std::string session)
{
    return [session](Rig& r) { r.run([&](IndicatorState& s) { show_language_pending(s, session, "German"); }); };
}
// Takes no session, because the indicator chooses the id itself. The correction is the same each
// time, so scenarios tell suggestions apart by `original`.
Step offer(std::string original)
{
    return [original](Rig& r) {
        r.run([&](IndicatorState& s) { offer_dictionary_suggestion(s, {original, "fixed"}); });
    };
}
Step resume()
{
    return [](Rig& r) { r.run([](IndicatorState& s) { resume_indicator(s); }); };
}
// The answer is checked within the step, since a scenario otherwise compares only visual states:
// true means that shows are suspended until `resume`.
Step insertion_hide(std::string session, bool expect_suspended)
{
    return [session, expect_suspended](Rig& r) {
        EXPECT_EQ(r.run([&](IndicatorState& s) { return hide_for_insertion(s, session); }), expect_suspended);
    };
}

// Expected states are compared as text, so the keys here must stand in the order in which the
// indicator writes them. The same holds for the helpers below.
std::string recording(const char* session, double at = 100)
{
    return Json{{"kind", "recording"}, {"sessionId", session}, {"startedAt", at}}.dump();
}
std::string of_kind(const char* kind, const char* session, double at)
{
    return Json{{"kind", kind}, {"sessionId", session}, {"startedAt", at}}.dump();
}
// Needs a session name; the test that expects a null session writes its text out by hand.
std::string hidden(const char* session, const char* reason)
{
    return Json{{"kind", "hidden"}, {"sessionId", session}, {"reason", reason}}.dump();
}
std::string formatted(const char* session)
{
    return Json{{"kind", "magicFormatted"},
                {"sessionId", session},
                {"payload", {{"originalText", "o"}, {"formattedText", "f"}, {"diffExpandedByDefault", false}}}}
        .dump();
}
std::string suggestion(const char* session, const char* original)
{
    return Json{{"kind", "dictionarySuggestion"},
                {"sessionId", session},
                {"payload", {{"original", original}, {"corrected", "fixed"}}}}
        .dump();
}
std::string failure_state(const char* session, std::uint32_t ms)
{
    return Json{{"kind", "insertionFailure"},
                {"sessionId", session},
                {"payload", {{"kind", "generic"}, {"title", "T"}, {"body", "B"}, {"durationMs", ms}}}}
        .dump();
}

// One row of the table below. The whole list of states is compared, so a state too many fails just
// as a missing one does.
struct Scenario {
    const char* name;
    PlatformFacts facts;
    std::vector<Step> steps;
    std::vector<std::string> states; // the visual states the page receives, in order
};

// The default facts, with neither Wayland flag set, count as X11 here.
constexpr PlatformFacts kX11{};
constexpr PlatformFacts kWayland{.wayland_session = true, .native_wayland_ui = true};

TEST(IndicatorStates, EachOperationSendsTheStatesOfItsSessionOnly)
{
    // These names match what the session counter hands out: the first suggestion gets number 1 and
    // the next draw number 2. `begin` uses the name it is given and draws nothing from the
    // counter.
    const char* s1 = "indicator-session-1";
    const char* s2 = "indicator-session-2";
    // Waits within a row add up. The question's first 90 s would end at 60 + 30, but the pending
    // state came at 60, so the hide falls at 150. The second suggestion comes at 10 s and the row
    // ends at 20, past the first one's 15 but short of the second one's 25. The ended session's
    // card would time out at 10 + 35 = 45 s, while the next session's failure, shown at 10, hides
    // at 70.
    const Scenario scenarios[] = {
        {"a take records, thinks, processes 300 ms after its stop and ends with its result",
         kX11,
         {begin(s1), page_ready(), thinking(true), thinking(false), stop(s1), wait(299ms), wait(1ms, 2000), result(s1),
          complete(s1)},
         {recording(s1), of_kind("thinking", s1, 100), recording(s1), of_kind("processing", s1, 2000), formatted(s1),
          hidden(s1, "processing-complete")}},
        {"processing carries the time its timer fired, not the time of the stop",
         kX11,
         {begin(s1), page_ready(), [](Rig& r) { r.wall_ms = 500; }, stop(s1), wait(300ms, 900)},
         {recording(s1), of_kind("processing", s1, 900)}},
        {"thinking while the result is shown changes nothing",
         kX11,
         {begin(s1), page_ready(), result(s1), thinking(true), thinking(false)},
         {recording(s1), formatted(s1)}},
        {"a result for a session a new recording replaced is dropped",
         kX11,
         {begin(s1), page_ready(), begin(s2), result(s1), complete(s1)},
         {recording(s1), recording(s2)}},
        {"the end of a session that is not current sends nothing",
         kX11,
         {begin(s1), page_ready(), complete("indicator-session-9"), complete(s1, "cancelled")},
         {recording(s1), hidden(s1, "cancelled")}},
        {"a processing delay cut short by the result does nothing",
         kX11,
         {begin(s1), page_ready(), stop(s1), result(s1), wait(1s)},
         {recording(s1), formatted(s1)}},
        {"an insertion failure hides 4.5 s later, not a moment before",
         kX11,
         {begin(s1), page_ready(), failure(s1, 4500), wait(4499ms), wait(1ms)},
         {recording(s1), failure_state(s1, 4500), hidden(s1, "insertion-failure-timeout")}},
        {"the result card hides after 45 s",
         kX11,
         {begin(s1), page_ready(), result(s1), wait(45s)},
         {recording(s1), formatted(s1), hidden(s1, "magic-format-failsafe-timeout")}},
        {"the pending re-transcription restarts the question's 90 s",
         kX11,
         {begin(s1), page_ready(), question(s1), wait(60s), pending(s1), wait(30s), wait(60s)},
         {recording(s1),
          Json{{"kind", "languageConfirm"},
               {"sessionId", s1},
               {"payload", {{"candidates", {{{"code", "de"}, {"name", "German"}}}}}}}
              .dump(),
          Json{{"kind", "languageConfirmPending"}, {"sessionId", s1}, {"languageName", "German"}}.dump(),
          hidden(s1, "language-confirm-failsafe-timeout")}},
        {"a failsafe of an ended session leaves the next session and its timers alone",
         kX11,
         {begin(s1), page_ready(), result(s1), wait(10s), begin(s2), failure(s2, 60000), wait(35s), wait(25s)},
         {recording(s1), formatted(s1), recording(s2), failure_state(s2, 60000),
          hidden(s2, "insertion-failure-timeout")}},
        {"on X11 the insertion hide answers false and later shows go on",
         kX11,
         {begin(s1), page_ready(), insertion_hide(s1, false), failure(s1, 1000)},
         {recording(s1), failure_state(s1, 1000)}},
        {"on Wayland the insertion hide suspends every show until resumed",
         kWayland,
         {begin(s1), page_ready(), insertion_hide(s1, true), failure(s1, 1000), result(s1), resume(), result(s1),
          page_ready()},
         {recording(s1), formatted(s1)}},
        {"a suggestion while nothing is shown takes the next session id",
         kX11,
         {offer("teh"), page_ready()},
         {suggestion(s1, "teh")}},
        {"a suggestion and a later dictation draw consecutive ids",
         kX11,
         {offer("teh"), page_ready(),
          [](Rig& r) {
              // Drawn from the same counter the suggestion used, which is why the dictation
              // becomes session 2.
              const auto next = next_session_id(*r.state.session_counter);
              r.run([&](IndicatorState& s) { begin_indicator_session(s, next, 100); });
          }},
         {suggestion(s1, "teh"), recording(s2)}},
        {"a suggestion while a dictation's result is on screen is dropped",
         kX11,
         {begin(s1), page_ready(), result(s1), offer("teh")},
         {recording(s1), formatted(s1)}},
        {"a second suggestion replaces the first under its id and restarts its 15 s",
         kX11,
         {offer("teh"), page_ready(), wait(10s), offer("adn"), wait(10s)},
         {suggestion(s1, "teh"), suggestion(s1, "adn")}},
        {"a suggestion while a recording starts is dropped even when idle",
         kX11,
         {[](Rig& r) { r.recording_active = true; }, offer("teh"), page_ready()},
         {}},
        {"a withdrawn suggestion hides with the reason",
         kX11,
         {offer("teh"), page_ready(),
          [](Rig& r) {
              r.run([](IndicatorState& s) { withdraw_dictionary_suggestion(s, "dictionary-suggestion-withdrawn"); });
          }},
         {suggestion(s1, "teh"), hidden(s1, "dictionary-suggestion-withdrawn")}},
    };
    for (const auto& scenario : scenarios) {
        // A new rig for each row, so that no timer, session number or clock time carries over into
        // the next.
        Rig rig(scenario.facts);
        for (const auto& step : scenario.steps)
            step(rig);
        EXPECT_EQ(rig.surface->take_states(), scenario.states) << scenario.name;
    }
}

TEST(IndicatorStates, ASuggestionTimeoutCallsBackWithItsSessionOnlyWhileItIsArmed)
{
    Rig rig;
    offer("teh")(rig);
    // One millisecond short of the 15 s, to pin the exact moment at which the callback comes.
    wait(14999ms)(rig);
    EXPECT_TRUE(rig.timed_out.empty());
    wait(1ms)(rig);
    EXPECT_EQ(rig.timed_out, std::vector<std::string>{"indicator-session-1"});

    Rig hidden_before(kX11);
    offer("teh")(hidden_before);
    // Hides with the suggestion's own session, so the hide takes effect and the timeout is no
    // longer armed.
    hidden_before.run(
        [](IndicatorState& s) { hide_indicator_if_current(s, s.session_id, "dictionary-suggestion-dismissed"); });
    // The manual scheduler's `abort` does nothing, so the delay still fires within these 20 s. The
    // empty list shows that a firing is ignored once its timer has been disarmed.
    wait(20s)(hidden_before);
    EXPECT_TRUE(hidden_before.timed_out.empty());
}

TEST(IndicatorStates, HidingWithoutASessionSendsANullSessionAndAnOtherSessionLeavesTimersArmed)
{
    Rig rig;
    begin("indicator-session-1")(rig);
    page_ready()(rig);
    // Clears only the id and leaves the recording on screen, to reach a hide that has no session
    // to name.
    rig.run([](IndicatorState& s) { s.session_id.reset(); });
    rig.run([](IndicatorState& s) { hide_indicator(s, {.reason = "gone", .announce = true}); });
    EXPECT_EQ(rig.surface->take_states().back(), R"({"kind":"hidden","sessionId":null,"reason":"gone"})");

    Rig armed;
    begin("indicator-session-1")(armed);
    // No flush is needed: the notice's timer is armed even while its state still waits for the
    // page.
    failure("indicator-session-1", 1000)(armed);
    for (const auto& other : {std::optional<std::string>{}, std::optional<std::string>{"indicator-session-7"}})
        armed.run([&](IndicatorState& s) { hide_indicator_if_current(s, other, "x"); });
    // Neither an absent session nor a different one matches the current one, so both hides are
    // ignored and the failure's timer is still there.
    EXPECT_EQ(armed.state.timers.size(), 1u);
    EXPECT_EQ(armed.state.session_id, "indicator-session-1");
}

} // namespace
} // namespace ov::app::indicator::test
