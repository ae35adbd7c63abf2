// Correction learning as the application holds it: the observer's thread fed
// by the inserter's listener, and the learning file changed by the
// indicator's answers.

#include "app/commands/indicator.hpp"
#include "app/correction/service.hpp"
#include "core/config/manager.hpp"
#include "core/text/utf16.hpp"

#include "core/async/thread_start_refusal.hpp"
#include "core/log/log.hpp"
#include "support/files.hpp"
#include "support/log_records.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using ov::core::correction::CorrectionLearningState;
using ov::core::correction::LearningStore;
using ov::core::correction::make_substitution_key;
using ov::core::correction::serialize_learning_state;

// Every test works on its own temporary learning file. A test can seed it with save(), run a
// service on it from start() or start_with(), and read the outcome with saved(). The callbacks
// from start() capture the fixture itself, so a service has to be gone before the fixture is,
// which holding it as a local of the test body ensures.
class Correction : public ::testing::Test {
protected:
    std::unique_ptr<CorrectionService> start()
    {
        // The finder notes the pid it was asked for and returns null, so no field is ever
        // observed. That is enough to tell whether an insertion led to a search at all.
        return std::make_unique<CorrectionService>(CorrectionParts{
            .learning_file = file_,
            .learning_enabled = [this] { return enabled_.load(); },
            .bus_available = [] { return true; },
            .find_field =
                [this](std::uint32_t pid, std::stop_token) {
                    searched_pid_ = pid;
                    return std::unique_ptr<ov::core::desktop::TextAccessor>();
                },
            .now_ms = [] { return std::uint64_t{5}; },
        });
    }

    // Learning on and the bus there, with the fields `find` finds.
    std::unique_ptr<CorrectionService> start_with(
        decltype(CorrectionParts::find_field) find,
        std::function<void(const WordSubstitution&)> offer = [](const WordSubstitution&) {})
    {
        // The finder and offer callbacks usually capture locals of the test by reference and run
        // while the service lives. Those locals must therefore be declared before the service, so
        // that they are destroyed after it.
        return std::make_unique<CorrectionService>(CorrectionParts{
            .learning_file = file_,
            .learning_enabled = [] { return true; },
            .bus_available = [] { return true; },
            .find_field = std::move(find),
            .offer = std::move(offer),
            .now_ms = [] { return std::uint64_t{5}; },
        });
    }

    void save(const CorrectionLearningState& state) { ov::test::write_file(file_, serialize_learning_state(state)); }
    // A new store loads the file on each call, so the tests compare what has reached the disk and
    // not what a service holds in memory.
    CorrectionLearningState saved() { return LearningStore(file_).load_learning_state(); }

    // Declared before file_, whose initializer takes its path from this directory.
    ov::test::TempDir dir_{"orvane-correction"};
    fs::path file_ = dir_.path() / "correction-learning.json";
    std::atomic<bool> enabled_ = true;
    // Atomic because the finder writes it on the observer's thread while the test polls it. Zero
    // stands for no search so far, which is why the tests insert with pids 42 and 43.
    std::atomic<std::uint32_t> searched_pid_ = 0;
};

TEST_F(Correction, AnInsertionIsLookedForInItsTargetOnTheObserversThread)
{
    auto service = start();
    service->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    EXPECT_TRUE(ov::test::wait_until([&] { return searched_pid_ == 42; }));
    service->stop();
    service->stop(); // a second stop is harmless
}

// Without its observer's thread the session has no suggestions: said once,
// under the correction target, and insertions are no longer looked at.
TEST_F(Correction, AnObserverThreadTheSystemRefusesLeavesTheSessionWithoutSuggestions)
{
    // Has to exist before the service is built, as the warning is logged when the thread fails to
    // start.
    ov::log::Capture log;
    auto service = [&] {
        // The refusal lasts only for this lambda: it is in force while start() builds the service
        // and lifted before the insertion below.
        const ov::core::async::RefusedThreadStart refused("ov-correction");
        return start();
    }();
    service->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    service->stop();
    EXPECT_EQ(searched_pid_, 0u);
    // Comparing the whole list also checks the count: neither the ignored insertion nor the stop
    // may add a second record with this code.
    EXPECT_EQ(ov::test::records_of(log, "[E-START-04]"),
              (std::vector<ov::log::Record>{{ov::log::Level::Warn, "orvane_lib::correction",
                                             "Dictionary suggestions unavailable this session [E-START-04]"}}));
}

TEST_F(Correction, TheQuitsStopDoesNotWaitForASlowTextField)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool searching = false;
    bool answer = false;
    // This finder ignores its stop token and stays blocked until the test sets answer, so the
    // observer cannot finish while request_stop() is being timed.
    auto service = start_with([&](std::uint32_t, std::stop_token) {
        std::unique_lock lock(mutex);
        searching = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        return std::unique_ptr<ov::core::desktop::TextAccessor>();
    });
    service->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    ASSERT_TRUE(ov::test::wait_until([&] {
        std::lock_guard lock(mutex);
        return searching;
    }));
    // Run on a thread of its own, so that a request_stop() that blocks shows up as a timeout here
    // and does not hang the test.
    auto stopped = std::async(std::launch::async, [&] { service->request_stop(); });
    const bool returned =
        ov::test::wait_until([&] { return stopped.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                             std::chrono::seconds(30));
    {
        // The finder is released before the result is checked and before stopped.get(). If
        // request_stop() were waiting for the observer, get() would otherwise never return.
        std::lock_guard lock(mutex);
        answer = true;
    }
    changed.notify_all();
    EXPECT_TRUE(returned) << "the quit waited for the observer";
    stopped.get();
    service.reset(); // joins the observer, which ends once its search returns
}

TEST_F(Correction, TheTeardownEndsTheSearchOfASlowTextFieldAtOnce)
{
    std::mutex mutex;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // no such overload.
    std::condition_variable_any changed;
    bool searching = false;
    bool stopped = false;
    auto service = start_with([&](std::uint32_t, std::stop_token stop) {
        // Answers only once the search is given up, as a call to an
        // application that never answers does.
        std::unique_lock lock(mutex);
        searching = true;
        changed.notify_all();
        // The predicate is constantly false, so the wait ends only on a stop request or after 60
        // seconds, and wait_for itself returns false both times. Asking the token afterwards tells
        // the two apart: true after a stop, false after a timeout.
        stopped = changed.wait_for(lock, stop, std::chrono::seconds(60), [] { return false; }) || stop.stop_requested();
        return std::unique_ptr<ov::core::desktop::TextAccessor>();
    });
    service->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    ASSERT_TRUE(ov::test::wait_until([&] {
        std::lock_guard lock(mutex);
        return searching;
    }));
    // Destroying the service must both request the stop and join the observer, so the finder has
    // written its result by the time it is read below.
    service.reset();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(stopped) << "the teardown waited for the text field";
}

// A field of another application holding a text the test edits.
class EditedField final : public ov::core::desktop::TextAccessor {
public:
    // Shared between the test and the accessors handed to the service, so the test can go on
    // editing the text and looking at the reads whoever owns the accessor. The mutex guards both
    // members.
    struct State {
        std::mutex mutex;
        std::string text;
        std::vector<std::string> reads; // every text a read gave, in order
    };

    explicit EditedField(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool text_accessor_is_focused() override { return true; }
    std::optional<std::size_t> text_accessor_len() override
    {
        std::lock_guard lock(state_->mutex);
        // Lengths and offsets count UTF-16 units, not bytes: "é" is two bytes in UTF-8 but one
        // unit here.
        return ov::text::utf8_to_utf16(state_->text).size();
    }
    std::optional<std::string> text_accessor_slice(std::size_t start, std::size_t len) override
    {
        std::lock_guard lock(state_->mutex);
        const auto units = ov::text::utf8_to_utf16(state_->text);
        // Length and slice lock separately, so the text may shrink between the two calls. A range
        // past the end then gives nothing instead of a shortened text: 16 units asked of the 12 in
        // "fix teh typo" fail.
        if (start + len > units.size())
            return std::nullopt;
        auto text = ov::text::utf16_to_utf8(std::u16string_view(units).substr(start, len));
        if (text)
            state_->reads.push_back(*text);
        return text;
    }
    std::optional<ov::core::desktop::Utf16Range> text_accessor_selection() override { return std::nullopt; }

private:
    std::shared_ptr<State> state_;
};

// The observer's last pass, as the indicator's answer ends the observation,
// runs before the answer is settled: the order of a slow settings save.
class LastPassFirst final : public commands::SuggestionLearning {
public:
    explicit LastPassFirst(CorrectionService& service) : service_(service) {}

    void stop_observation(std::string_view reason) override
    {
        // Stopping the observation and then joining the thread forces the last pass to be over
        // before the command goes on to settle the pair. Left to run in parallel, the pass could
        // come after the settling and the test would not fix the order it is about.
        service_.stop_observation(reason);
        service_.stop(); // the observer has handled the stop once its thread is joined
    }
    std::optional<indicator::WordSubstitution> queued_answer() override { return service_.queued_answer(); }
    void settle_suggestion(const indicator::WordSubstitution& pair, bool suppress) override
    {
        service_.settle_suggestion(pair, suppress);
    }

private:
    CorrectionService& service_;
};

TEST_F(Correction, AnAcceptedSuggestionIsNotOfferedAgainByTheLastPassOfItsObservation)
{
    auto field = std::make_shared<EditedField::State>();
    field->text = "fix teh typo";
    std::mutex mutex;
    std::vector<WordSubstitution> offers;
    auto service = start_with(
        [&](std::uint32_t pid, std::stop_token) -> std::unique_ptr<ov::core::desktop::TextAccessor> {
            if (pid != 42)
                return nullptr;
            // Each accessor found shares the one state, so a repeated search would see the same
            // text and add to the same list of reads.
            return std::make_unique<EditedField>(field);
        },
        [&](const WordSubstitution& pair) {
            std::lock_guard lock(mutex);
            offers.push_back(pair);
        });
    const auto offered = [&] {
        std::lock_guard lock(mutex);
        return offers.size();
    };
    // Waits until a read has returned exactly this text, which proves that the observer has seen
    // the current state of the field before the test moves on.
    const auto read = [&](const std::string& text) {
        return ov::test::wait_until(
            [&] {
                std::lock_guard lock(field->mutex);
                return std::ranges::find(field->reads, text) != field->reads.end();
            },
            std::chrono::seconds(30));
    };
    service->on_inserted("fix teh typo", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    // The inserted text must be read before it is edited, or the observer would have no unmended
    // version to compare the edit with.
    ASSERT_TRUE(read("fix teh typo"));
    {
        std::lock_guard lock(field->mutex);
        field->text = "fix the typo";
    }
    // Offered once the field has been quiet for a while.
    ASSERT_TRUE(ov::test::wait_until([&] { return offered() == 1; }, std::chrono::seconds(60)));
    {
        std::lock_guard lock(field->mutex);
        // A further edit gives the last pass something new to look at while the field still shows
        // "teh" mended to "the", the pair already offered.
        field->text = "fix the typo now";
    }
    ASSERT_TRUE(read("fix the typo now"));

    const commands::IndicatorCommandContext context{
        .post = [](indicator::IndicatorTask) {},
        .settings = std::make_shared<ov::core::ConfigManager>(dir_.path() / "config.json", "1.0.0"),
        .learning = std::make_shared<LastPassFirst>(*service),
    };
    // The request carries only a session id. The pair that ends up in the dictionary comes from
    // the learning side's queued answer.
    ASSERT_TRUE(commands::dictionary_suggestion_accept(context, {{"sessionId", "indicator-session-1"}}));
    // The count was 1 before the accept, so a second offer made during the last pass would turn it
    // into 2.
    EXPECT_EQ(offered(), 1u) << "offered again as the observation ended";
    EXPECT_EQ(context.settings->get_dictionary_settings().entries.size(), 1u);
    EXPECT_EQ(saved().queued_suggestion, std::nullopt);
}

TEST_F(Correction, InsertionsAreIgnoredWhileLearningIsOff)
{
    enabled_ = false;
    auto service = start();
    service->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    service->on_inserted("hello again", recording::FocusedApp{.app_id = "gedit", .pid = 43});
    service->stop(); // the thread has handled both messages once it is joined
    EXPECT_EQ(searched_pid_, 0u);
}

TEST_F(Correction, AcceptingTakesTheSuggestionAndForgetsItsRecords)
{
    // The queued pair is teh/the. The first record matches it exactly and the third, Teh/The, only
    // when case is ignored; one names an application and the other does not. Both must go and
    // wrok/work must stay, so forgetting disregards case and application.
    save({.records = {{"teh", "the", "gedit", 1}, {"wrok", "work", std::nullopt, 2}, {"Teh", "The", std::nullopt, 3}},
          .queued_suggestion = ov::core::correction::WordSubstitution{"teh", "the"}});
    auto service = start();
    EXPECT_EQ(service->queued_suggestion(), (std::pair<std::string, std::string>{"teh", "the"}));
    EXPECT_EQ(service->queued_suggestion(), (std::pair<std::string, std::string>{"teh", "the"})) << "left queued";
    const auto answered = service->queued_answer();
    ASSERT_EQ(answered, (indicator::WordSubstitution{"teh", "the"}));
    EXPECT_EQ(saved().queued_suggestion, (ov::core::correction::WordSubstitution{"teh", "the"}))
        << "nothing changes until the answer is settled";
    // False means the pair was accepted: its records and its place in the queue go, but it is not
    // added to the suppressed pairs.
    service->settle_suggestion(*answered, false);
    const auto state = saved();
    EXPECT_EQ(state.records, (std::vector<ov::core::correction::CorrectionRecord>{{"wrok", "work", std::nullopt, 2}}));
    EXPECT_TRUE(state.suppressed_pairs.empty());
    EXPECT_EQ(state.queued_suggestion, std::nullopt);
    EXPECT_EQ(service->queued_answer(), std::nullopt);
}

TEST_F(Correction, DismissingSuppressesThePair)
{
    save({.records = {{"teh", "the", std::nullopt, 1}},
          .queued_suggestion = ov::core::correction::WordSubstitution{"teh", "the"}});
    auto service = start();
    const auto answered = service->queued_answer();
    ASSERT_TRUE(answered);
    // True suppresses the pair as well as forgetting its records, so the key is left behind as the
    // only trace of it.
    service->settle_suggestion(*answered, true);
    const auto state = saved();
    EXPECT_TRUE(state.records.empty());
    EXPECT_EQ(state.suppressed_pairs, std::vector<std::string>{make_substitution_key("teh", "the")});
}

TEST_F(Correction, ATimedOutSuggestionLeavesTheQueueButKeepsItsRecords)
{
    save({.records = {{"teh", "the", std::nullopt, 1}},
          .queued_suggestion = ov::core::correction::WordSubstitution{"teh", "the"}});
    auto service = start();
    // Unlike settling, this empties only the queue. The record stays and nothing is suppressed,
    // since no answer was given.
    service->clear_queued_suggestion();
    const auto state = saved();
    EXPECT_EQ(state.records.size(), 1u);
    EXPECT_EQ(state.queued_suggestion, std::nullopt);
}

} // namespace
} // namespace ov::app
