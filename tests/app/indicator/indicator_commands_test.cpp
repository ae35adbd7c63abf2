/*
 * Runs the indicator's page commands against a rig and checks what each leaves behind: settings
 * saved to a config file, events for the main window, and the visual states and window calls the
 * recording surface collects. The context's `post` runs a task at once on the test's thread and
 * drains whatever that task queued, so effects can be checked as soon as a command returns. The
 * fixture opens one recording session and then empties the surface's records, so a test sees only
 * what its own commands caused. Taking records clears them, so the order of the checks matters.
 */
#include "indicator_rig.hpp"

#include "app/commands/indicator.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/page_link.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using indicator::IndicatorState;
using indicator::WordSubstitution;

class QueuedSuggestion final : public SuggestionLearning {
public:
    void stop_observation(std::string_view reason) override { stops.emplace_back(reason); }
    // Reading the answer leaves it queued; only `settle_suggestion` with the same pair clears it.
    // That is how a test can tell a suggestion that was settled from one that was merely read.
    std::optional<WordSubstitution> queued_answer() override { return queued; }
    void settle_suggestion(const WordSubstitution& pair, bool suppress) override
    {
        // An empty `queued` equals no pair, so settling when nothing is queued changes nothing
        // here but is still logged below.
        if (queued == pair)
            queued.reset();
        settled.emplace_back(pair, suppress);
    }
    std::optional<WordSubstitution> queued;
    std::vector<std::string> stops;
    std::vector<std::pair<WordSubstitution, bool>> settled;
};

class IndicatorCommands : public ::testing::Test {
protected:
    IndicatorCommands()
    {
        // Running the task inline also drains the queue, so nothing is left pending when a command
        // returns.
        context.post = [this](indicator::IndicatorTask task) { rig.run(std::move(task)); };
        context.settings = std::make_shared<ov::core::ConfigManager>(path, "1.0.0");
        context.emit_main = [this](std::string_view name, Json payload) { main_events.emplace_back(name, payload); };
        context.learning = learning;
        // Visual states wait until the page is ready, so the flush is what delivers the recording
        // state; without it the states checked later would stay queued.
        rig.run([](IndicatorState& s) {
            indicator::begin_indicator_session(s, "indicator-session-1", 1);
            indicator::flush_indicator_queue(s);
        });
        // Both lists are emptied, since the opening session has already produced its own events
        // and window calls.
        rig.surface->take_events();
        rig.surface->take_calls();
    }

    // For commands expected to succeed: a refusal is recorded as a test failure. Tests that expect
    // a refusal call the command directly instead.
    Json call(IndicatorCommandResult (*command)(const IndicatorCommandContext&, const Json&), const Json& args)
    {
        auto result = command(context, args);
        EXPECT_TRUE(result) << (result ? "" : result.error());
        // The string stands in for the missing answer, so a refused command also fails the
        // caller's comparison with null instead of reading a result that holds an error.
        return result ? *result : Json("refused");
    }

    // Members are initialised in this order: `path` is built from `dir`, and the constructor body
    // then uses `path`, `rig` and `learning`, so `dir` has to come first.
    ov::test::TempDir dir{"orvane-indicator-commands"};
    fs::path path = dir.path() / "config.json";
    indicator::test::Rig rig;
    std::shared_ptr<QueuedSuggestion> learning = std::make_shared<QueuedSuggestion>();
    IndicatorCommandContext context;
    // Uploads asked of the followers of the settings so far.
    std::uint64_t uploads() const { return context.settings->subscribe().get().count(ov::core::SettingsTopic::Upload); }
    std::vector<std::pair<std::string, Json>> main_events;
};

TEST_F(IndicatorCommands, AlwaysTypeInAppStoresTypeForTheApplicationAndHidesTheNotice)
{
    EXPECT_EQ(call(always_type_in_app, {{"sessionId", "indicator-session-1"}, {"targetId", "org.gnome.gedit"}}),
              Json(nullptr));
    // The file is read back, not the manager, so this proves that the choice reached the disk
    // under the application's own key.
    const auto written = Json::parse(ov::test::read_file(path));
    EXPECT_EQ(written["user"]["textInsertion"]["paste"]["modeMap"]["org.gnome.gedit"], "type") << written.dump();
    EXPECT_EQ(uploads(), 1u);
    ASSERT_EQ(main_events.size(), 1u);
    EXPECT_EQ(main_events[0].first, "paste-preferences-updated");
    EXPECT_EQ(main_events[0].second, Json(nullptr));
    EXPECT_EQ(rig.surface->take_states(),
              std::vector<std::string>{
                  R"({"kind":"hidden","sessionId":"indicator-session-1","reason":"insertion-failure-action"})"});
}

TEST_F(IndicatorCommands, ARefusedApplicationIdentifierChangesNothingButStillAnswersNull)
{
    // Two things are wrong at once: the identifier is refused as a key, so no upload follows, and
    // the session is not the current one, so its notice stays. The answer is null all the same.
    EXPECT_EQ(call(always_type_in_app, {{"sessionId", "indicator-session-9"}, {"targetId", "__proto__"}}),
              Json(nullptr));
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(main_events.empty());
    EXPECT_TRUE(rig.surface->take_states().empty()) << "another session's notice";
    EXPECT_FALSE(always_type_in_app(context, {{"sessionId", nullptr}}).has_value()) << "targetId is needed";
}

TEST_F(IndicatorCommands, TheDiffSettingIsStoredOnceAndResizesOnlyTheFormattedCard)
{
    // True is the default: nothing changed, so nothing is written.
    EXPECT_EQ(call(set_magic_format_diff_expanded_default, {{"expanded", true}}), Json(nullptr));
    EXPECT_FALSE(fs::exists(path));
    // False differs from the default, so this call creates the file that the first call did not.
    call(set_magic_format_diff_expanded_default, {{"expanded", false}});
    EXPECT_EQ(Json::parse(ov::test::read_file(path))["user"]["indicator"]["magicFormatterDiffExpanded"], false);
    // With the file gone, a second write would show up as the file coming back.
    fs::remove(path);
    call(set_magic_format_diff_expanded_default, {{"expanded", false}});
    EXPECT_FALSE(fs::exists(path)) << "the same value again is not written";
    EXPECT_FALSE(context.settings->get_magic_format_diff_expanded());
    // The calls were true, false and false: three uploads, although only the second one wrote the
    // file.
    EXPECT_EQ(uploads(), 3u) << "every accepted change uploads, an unchanged one too";
    std::vector<std::string> places;
    for (const auto& call : rig.surface->take_calls())
        if (call.starts_with("place"))
            places.push_back(call);
    EXPECT_TRUE(places.empty()) << "the recording view is not the formatted card";

    rig.run([](IndicatorState& s) {
        // The card starts collapsed, so that setting the default to true further down is a real
        // change of size.
        indicator::show_formatted_result(s, "indicator-session-1", {.diff_expanded_by_default = false});
    });
    // Showing the card makes window calls of its own; they are dropped so that only the resize is
    // compared.
    rig.surface->take_calls();
    call(set_magic_format_diff_expanded_default, {{"expanded", true}});
    // The card goes transparent first on X11, so the resize is never seen half-painted.
    EXPECT_EQ(rig.surface->take_calls(), (std::vector<std::string>{"make_transparent", "place 520x520"}));
}

TEST_F(IndicatorCommands, AcceptingASuggestionAddsAWordEntryAndDismissingSuppressesThePair)
{
    learning->queued = WordSubstitution{"teh", "the"};
    EXPECT_EQ(call(dictionary_suggestion_accept, {{"sessionId", "indicator-session-1"}}), Json(nullptr));
    const auto dictionary = context.settings->get_dictionary_settings();
    // An assertion that stops the test, because the lines after it index the first entry.
    ASSERT_EQ(dictionary.entries.size(), 1u);
    EXPECT_EQ(dictionary.entries[0].incorrect, "teh");
    EXPECT_EQ(dictionary.entries[0].correction, "the");
    EXPECT_EQ(dictionary.entries[0].matchMode, ov::core::MatchMode::Word);
    EXPECT_FALSE(dictionary.entries[0].caseSensitive);
    EXPECT_EQ(uploads(), 1u);
    ASSERT_EQ(main_events.size(), 1u);
    EXPECT_EQ(main_events[0].first, "dictionary-updated");
    EXPECT_EQ(learning->stops, std::vector<std::string>{"suggestion_accepted"});
    EXPECT_EQ(rig.surface->take_states().back(),
              R"({"kind":"hidden","sessionId":"indicator-session-1","reason":"dictionary-suggestion-accepted"})");

    // Nothing queued any more (it timed out): the dictionary is left alone.
    call(dictionary_suggestion_accept, {{"sessionId", "indicator-session-1"}});
    // Accepting the first time settled the pair and so emptied the queue; the second accept finds
    // no answer, and both the entry count and the upload count stay at one.
    EXPECT_EQ(context.settings->get_dictionary_settings().entries.size(), 1u);
    EXPECT_EQ(uploads(), 1u);

    learning->queued = WordSubstitution{"recieve", "receive"};
    // A null session is accepted here, and the queued pair is still settled.
    call(dictionary_suggestion_dismiss, {{"sessionId", nullptr}});
    EXPECT_EQ(learning->stops.back(), "suggestion_dismissed");
    // The flag is false for the accepted pair and true for the dismissed one. Exactly two entries
    // also shows that the accept with an empty queue settled nothing.
    EXPECT_EQ(learning->settled,
              (std::vector<std::pair<WordSubstitution, bool>>{{WordSubstitution{"teh", "the"}, false},
                                                              {WordSubstitution{"recieve", "receive"}, true}}));
}

TEST_F(IndicatorCommands, AnAcceptedSuggestionWhoseEntryCannotBeSavedStaysLearnedAndTheFailureIsAnswered)
{
    // A plain file stands where the config's directory would have to be, so saving fails whatever
    // the user's permissions are, even for root.
    ov::test::write_file(dir.path() / "a-file", "");
    // `uploads()` reads through the context, so from here on it counts for this new manager.
    context.settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "a-file" / "config.json", "1.0.0");
    learning->queued = WordSubstitution{"teh", "the"};
    const auto answer = dictionary_suggestion_accept(context, {{"sessionId", "indicator-session-1"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kSuggestionNotSaved);
    // The pair is settled only after its entry is saved, so a failed save leaves it queued and
    // tells the main window nothing.
    EXPECT_EQ(learning->queued, (WordSubstitution{"teh", "the"}));
    EXPECT_TRUE(learning->settled.empty());
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(main_events.empty());
}

TEST_F(IndicatorCommands, PageReportsReachTheIndicatorAndMalformedOnesAreRefused)
{
    EXPECT_EQ(call(set_interactive_regions,
                   {{"regions", {{{"id", "cancel"}, {"x", 1}, {"y", 2}, {"width", 30.5}, {"height", 40}}}}}),
              Json(nullptr));
    EXPECT_EQ(rig.state.page_regions,
              (std::vector<indicator::Region>{{.id = "cancel", .x = 1, .y = 2, .width = 30.5, .height = 40}}));
    // A coordinate given as text is refused, and the region also lacks its other sides. The next
    // two lines refuse a list that is not an array and a size without its height.
    EXPECT_FALSE(set_interactive_regions(context, {{"regions", {{{"id", "cancel"}, {"x", "1"}}}}}).has_value());
    EXPECT_FALSE(set_interactive_regions(context, {{"regions", "all"}}).has_value());
    EXPECT_FALSE(indicator_resize_painted(context, {{"width", 10}}).has_value());
    EXPECT_EQ(call(visual_state_painted, {{"sessionId", nullptr}}), Json(nullptr));
    EXPECT_EQ(call(dismiss_magic_format, {{"sessionId", "indicator-session-1"}}), Json(nullptr));
    EXPECT_EQ(rig.surface->take_states().back(),
              R"({"kind":"hidden","sessionId":"indicator-session-1","reason":"renderer-dismiss"})");
}

} // namespace
} // namespace ov::app::commands
