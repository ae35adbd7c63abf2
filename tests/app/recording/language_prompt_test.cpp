#include "app/recording/processing/language_prompt.hpp"
#include "app/recording/take_pipeline.hpp"

#include "core/log/log.hpp"

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <ostream>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;
using ov::backend::FailureReason;
using ov::backend::ProcessingFailure;
using ov::backend::TranscriptionError;
using ov::backend::TranscriptionOutcome;
using ov::backend::TranscriptionResult;
using ov::backend::UploadResult;
using ov::log::Level;

// What the indicator was asked to show.
class QuestionIndicator final : public IndicatorPort {
public:
    struct Prompt {
        std::string session;
        std::vector<LanguageCandidate> candidates;
    };
    struct Pending {
        std::string session;
        std::string language_name;
    };
    struct Notice {
        std::string session;
        InsertionFailureNotice notice;
    };

    bool present = true;

    bool exists() const override { return present; }
    void show_language_prompt(const std::string& session, const std::vector<LanguageCandidate>& candidates) override
    {
        std::lock_guard lock(mutex);
        prompts.push_back({session, candidates});
    }
    void show_language_pending(const std::string& session, const std::string& language_name) override
    {
        std::lock_guard lock(mutex);
        pendings.push_back({session, language_name});
    }
    void insertion_failure(const std::string& session, const InsertionFailureNotice& notice) override
    {
        std::lock_guard lock(mutex);
        notices.push_back({session, notice});
    }
    void processing_complete(const std::string& session, std::string_view reason) override
    {
        if (on_complete)
            on_complete(session, reason);
    }
    std::size_t prompt_count()
    {
        std::lock_guard lock(mutex);
        return prompts.size();
    }

    std::mutex mutex;
    std::vector<Prompt> prompts;
    std::vector<Pending> pendings;
    std::vector<Notice> notices;
    std::function<void(const std::string&, std::string_view)> on_complete;
};

// Keeps every scheduled call so the test decides when a time limit passes.
class QueuedScheduler {
public:
    struct Call final : DelayedCall {
        std::chrono::milliseconds delay{};
        std::function<void()> work;
        bool aborted = false;
        void abort() override { aborted = true; }
    };

    Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) -> std::shared_ptr<DelayedCall> {
            auto call = std::make_shared<Call>();
            call->delay = delay;
            call->work = std::move(work);
            calls.push_back(call);
            return call;
        };
    }

    // Runs the call the way the runtime does: unless it was aborted while waiting.
    void fire(std::size_t index) const
    {
        if (!calls.at(index)->aborted)
            calls.at(index)->work();
    }

    std::vector<std::shared_ptr<Call>> calls;
};

struct FinalisedCall {
    std::uint64_t take_id;
    std::string text;
    std::optional<std::string> chosen;
    std::string detection;
};

struct Resent {
    std::shared_ptr<const Pcm> audio;
    std::string language;
    std::chrono::milliseconds wait;
};

struct Completed {
    std::optional<std::string> session;
    std::string reason;
};

TranscriptionResult heard(std::string text, std::optional<std::string> language)
{
    return {.text = std::move(text), .detectedLanguage = std::move(language)};
}

// The question over a real settings manager, and the take's language decision
// as its pipeline runs it, with every step around the question recorded.
class PromptRig {
public:
    PromptRig()
    {
        settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
        configure("auto", {"de", "fr"});
        prompts = LanguagePrompts::create({
            .settings = settings,
            .indicator = indicator,
            .schedule = scheduler.scheduler(),
        });
        indicator->on_complete = [this](const std::string& session, std::string_view reason) {
            std::lock_guard lock(record_mutex);
            completed.push_back({session, std::string(reason)});
        };
        steps = {
            .announce =
                [this](const TakeJob& take, const TranscriptionResult& result) {
                    std::lock_guard lock(record_mutex);
                    finals.emplace_back(take.take_id, result.text);
                    final_slots.push_back(take.slot);
                    return result.text;
                },
            .finish =
                [this](const TakeJob& take, const TranscriptionResult&, const std::string& text,
                       const std::optional<std::string>& chosen, const std::string& detection) {
                    std::lock_guard lock(record_mutex);
                    finalized.push_back({take.take_id, text, chosen, detection});
                    finalized_cancelled.push_back(take.cancelled());
                    return ov::app::recording::Finalized{.failure = finalize_failure, .landed = !finalize_failure};
                },
            .resend =
                [this](std::shared_ptr<const Pcm> audio, const std::string& language, std::chrono::milliseconds wait) {
                    {
                        std::lock_guard lock(record_mutex);
                        resent.push_back({audio, language, wait});
                    }
                    if (during_resend)
                        during_resend();
                    return resend_reply;
                },
            .complete =
                [this](const TakeJob& take, std::optional<std::string_view> reason) {
                    std::lock_guard lock(record_mutex);
                    completed.push_back({take.indicator_session, std::string(reason.value_or("processing-complete"))});
                },
        };
    }
    ~PromptRig()
    {
        // A question still open ends, so its take's decision ends too.
        while (true) {
            if (prompts)
                prompts->supersede_pending_prompt("test-over", false);
            {
                std::lock_guard lock(running_mutex);
                if (running.empty())
                    break;
            }
            settle();
        }
    }

    void configure(std::string language, std::vector<std::string> favourites,
                   std::optional<std::string> keyboard = std::nullopt)
    {
        settings->update(
            [&](ov::core::UserConfig& user, ov::core::SyncState&) {
                user.language = language;
                user.favoriteLanguages = favourites;
            },
            ov::core::SaveMode::ChangeOnly);
        settings->set_keyboard_language(std::move(keyboard));
    }

    TakeJob take(std::optional<std::string> session, std::uint64_t id = 1) const
    {
        TakeJob job;
        job.take_id = id;
        job.indicator_session = std::move(session);
        return job;
    }

    // Two seconds of audio.
    static std::shared_ptr<const Pcm> audio() { return std::make_shared<const Pcm>(64'000, std::uint8_t{0}); }

    // Runs the take's language decision; returns once it ended (with its
    // failure) or put its question, which then waits for its answer.
    std::optional<ProcessingFailure> confirm(const TakeJob& take, std::shared_ptr<const Pcm> pcm,
                                             const TranscriptionResult& result)
    {
        const auto asked = indicator->prompt_count();
        auto settling = std::async(std::launch::async, [this, take, pcm, result] {
            return runtime.block_on(settle_language(runtime, prompts, steps, take, pcm, result));
        });
        EXPECT_TRUE(ov::test::wait_until(
            [&] { return settling.wait_for(0s) == std::future_status::ready || indicator->prompt_count() > asked; }));
        if (settling.wait_for(0s) == std::future_status::ready) {
            auto settled = settling.get();
            outcomes.push_back(settled);
            return settled.failure;
        }
        std::lock_guard lock(running_mutex);
        running.push_back(std::move(settling));
        return std::nullopt;
    }

    // Waits for the decisions running now (their answers' work included);
    // one that an answer starts meanwhile is left running.
    void settle()
    {
        std::vector<std::future<Settled>> now;
        {
            std::lock_guard lock(running_mutex);
            now.swap(running);
        }
        for (auto& settling : now) {
            ASSERT_EQ(settling.wait_for(10s), std::future_status::ready);
            outcomes.push_back(settling.get());
        }
    }

    // A question open for the session, heard in English with favourites de and fr.
    TakeJob ask(const std::string& session, std::uint64_t id = 1)
    {
        auto job = take(session, id);
        EXPECT_FALSE(confirm(job, audio(), heard("Guten Morgen", "en")));
        EXPECT_TRUE(prompts->has_pending_prompt());
        return job;
    }

    ov::log::Capture log;
    ov::test::TempDir dir;
    std::shared_ptr<ov::core::ConfigManager> settings;
    std::shared_ptr<QuestionIndicator> indicator = std::make_shared<QuestionIndicator>();
    QueuedScheduler scheduler;
    std::shared_ptr<LanguagePrompts> prompts;
    LanguageSteps steps;

    std::mutex record_mutex;   // answers may arrive on several threads at once
    std::vector<std::pair<std::uint64_t, std::string>> finals;
    std::vector<ProcessingSlot> final_slots; // the slot each final text was sent with
    std::vector<FinalisedCall> finalized;
    std::vector<bool> finalized_cancelled;
    std::vector<Resent> resent;
    std::vector<Completed> completed;

    std::optional<ProcessingFailure> finalize_failure;
    UploadResult resend_reply = TranscriptionOutcome::transcribed(heard("Bonjour", "fr"));
    std::function<void()> during_resend;

    ov::core::async::Runtime runtime{{.workers = 1, .blocking_threads = 2}};
    std::mutex running_mutex; // an answer's work may ask again
    std::vector<std::future<Settled>> running;
    std::vector<Settled> outcomes; // read on the test's thread only
};

const std::vector<LanguageCandidate> kGermanFrench{{"de", "German"}, {"fr", "French"}};

// --- When a question is put ---------------------------------------------------

struct QuestionCase {
    const char* name;
    std::string language;
    std::vector<std::string> favourites;
    std::optional<std::string> keyboard;
    std::optional<std::string> detected;
    std::string text;
    std::optional<std::vector<LanguageCandidate>> asks;   // the candidates, or no question
};

void PrintTo(const QuestionCase& c, std::ostream* out)
{
    *out << c.name;
}

class WhenToAsk : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(WhenToAsk, AsksOnlyWhenTheHeardLanguageIsNoneOfTwoToFiveFavourites)
{
    const auto& c = GetParam();
    PromptRig rig;
    rig.configure(c.language, c.favourites, c.keyboard);

    const auto failure = rig.confirm(rig.take("indicator-session-7"), PromptRig::audio(), heard(c.text, c.detected));

    EXPECT_FALSE(failure);
    ASSERT_EQ(rig.finals.size(), 1u) << "the heard transcript is always announced";
    if (c.asks) {
        EXPECT_TRUE(rig.finalized.empty()) << "nothing is inserted before an answer";
        EXPECT_TRUE(rig.prompts->has_pending_prompt());
        ASSERT_EQ(rig.indicator->prompts.size(), 1u);
        EXPECT_EQ(rig.indicator->prompts[0].session, "indicator-session-7");
        EXPECT_EQ(rig.indicator->prompts[0].candidates, *c.asks);
        ASSERT_EQ(rig.scheduler.calls.size(), 1u);
        EXPECT_EQ(rig.scheduler.calls[0]->delay, 30s);
    } else {
        EXPECT_FALSE(rig.prompts->has_pending_prompt());
        EXPECT_TRUE(rig.indicator->prompts.empty());
        ASSERT_EQ(rig.finalized.size(), 1u);
        EXPECT_EQ(rig.finalized[0].text, c.text);
        EXPECT_EQ(rig.finalized[0].chosen, std::nullopt);
        EXPECT_EQ(rig.finalized[0].detection, c.language);
        EXPECT_FALSE(rig.log.contains(Level::Info, "Asked user to confirm language"));
    }
}

const std::vector<std::string> kSix{"de", "fr", "es", "it", "nl", "pt"};
const std::vector<std::string> kFive{"de", "fr", "es", "it", "nl"};

INSTANTIATE_TEST_SUITE_P(
    LanguagePrompts, WhenToAsk,
    ::testing::Values(
        QuestionCase{"heard_outside_favourites", "auto", {"de", "fr"}, {}, "en", "Guten Morgen", kGermanFrench},
        QuestionCase{"heard_a_favourite", "auto", {"de", "fr"}, {}, "de", "Guten Morgen", {}},
        QuestionCase{"one_favourite", "auto", {"de"}, {}, "en", "Guten Morgen", {}},
        QuestionCase{"six_favourites", "auto", kSix, {}, "en", "Guten Morgen", {}},
        QuestionCase{"five_favourites",
                     "auto",
                     kFive,
                     {},
                     "en",
                     "Guten Morgen",
                     std::vector<LanguageCandidate>{
                         {"de", "German"}, {"fr", "French"}, {"es", "Spanish"}, {"it", "Italian"}, {"nl", "Dutch"}}},
        QuestionCase{"repeats_and_auto_dropped", "auto", {"de", "de", "auto", "fr"}, {}, "en", "Guten Morgen",
                     kGermanFrench},
        QuestionCase{"repeats_leave_one", "auto", {"de", "de", "auto"}, {}, "en", "Guten Morgen", {}},
        QuestionCase{"keyboard_without_layout_language", "keyboard", {"de", "fr"}, {}, "en", "Guten Morgen",
                     kGermanFrench},
        QuestionCase{"keyboard_with_layout_language", "keyboard", {"de", "fr"}, "de", "en", "Guten Morgen", {}},
        QuestionCase{"fixed_language", "en", {"de", "fr"}, {}, "es", "Guten Morgen", {}},
        QuestionCase{"blank_transcript", "auto", {"de", "fr"}, {}, "en", " \t\n ", {}},
        QuestionCase{"no_detected_language", "auto", {"de", "fr"}, {}, {}, "Guten Morgen", {}},
        QuestionCase{"detected_compared_by_case", "auto", {"de", "fr"}, {}, "DE", "Guten Morgen", kGermanFrench}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguagePrompts, QuestionLogsWhatWasHeardAndExpected)
{
    PromptRig rig;
    rig.ask("indicator-session-1");
    EXPECT_TRUE(rig.log.contains(Level::Info, "Asked user to confirm language (heard en, expected de, fr)"));
}

// --- When the question cannot be put ------------------------------------------

struct UnaskableCase {
    const char* name;
    std::optional<std::string> session;
    std::shared_ptr<const Pcm> audio;
    bool indicator_present;
};

TEST(LanguagePrompts, QuestionThatCannotBeShownInsertsWhatWasHeard)
{
    const UnaskableCase cases[] = {
        {"no_session", std::nullopt, PromptRig::audio(), true},
        {"no_audio", "indicator-session-3", nullptr, true},
        {"empty_audio", "indicator-session-3", std::make_shared<const Pcm>(), true},
        {"no_indicator", "indicator-session-3", PromptRig::audio(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PromptRig rig;
        rig.indicator->present = c.indicator_present;

        EXPECT_FALSE(rig.confirm(rig.take(c.session), c.audio, heard("Guten Morgen", "en")));

        EXPECT_TRUE(rig.log.contains(
            Level::Warn, "Language check couldn't ask; inserted as-is (heard en, expected de, fr) [E-LNG-01]"));
        EXPECT_FALSE(rig.prompts->has_pending_prompt());
        EXPECT_TRUE(rig.indicator->prompts.empty());
        ASSERT_EQ(rig.finalized.size(), 1u);
        EXPECT_EQ(rig.finalized[0].text, "Guten Morgen");
        EXPECT_EQ(rig.finalized[0].chosen, std::nullopt);
        EXPECT_EQ(rig.finalized[0].detection, "auto");
    }
}

TEST(LanguagePrompts, FinalisationFailureIsHandedBack)
{
    PromptRig rig;
    rig.finalize_failure = ProcessingFailure{FailureReason::Command, "The command failed"};
    const auto failure = rig.confirm(rig.take("indicator-session-1"), PromptRig::audio(), heard("Guten Morgen", "de"));
    EXPECT_EQ(failure, rig.finalize_failure);
}

TEST(LanguagePrompts, CancelledTakeEndsProcessingWithoutQuestionOrInsertion)
{
    PromptRig rig;
    auto job = rig.take("indicator-session-4");
    job.slot.cancelled->store(true);

    EXPECT_FALSE(rig.confirm(job, PromptRig::audio(), heard("Guten Morgen", "en")));

    EXPECT_EQ(rig.finals.size(), 1u);
    EXPECT_TRUE(rig.finalized.empty());
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].session, "indicator-session-4");
    EXPECT_EQ(rig.completed[0].reason, "processing-complete");
}

// --- Ending an open question ----------------------------------------------------

TEST(LanguagePrompts, NewerQuestionReplacesTheOlderSilently)
{
    PromptRig rig;
    rig.ask("indicator-session-1", 1);
    rig.ask("indicator-session-2", 2);

    EXPECT_TRUE(rig.completed.empty()) << "the newer question takes the older one's view";
    ASSERT_EQ(rig.indicator->prompts.size(), 2u);
    EXPECT_EQ(rig.indicator->prompts[1].session, "indicator-session-2");
    ASSERT_EQ(rig.scheduler.calls.size(), 2u);
    EXPECT_TRUE(rig.scheduler.calls[0]->aborted);

    // The older question's limit, had it already been running, leaves the newer one open.
    rig.scheduler.calls[0]->work();
    EXPECT_TRUE(rig.prompts->has_pending_prompt());

    // An answer for the older session is ignored without a word.
    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    EXPECT_TRUE(rig.resent.empty());
    EXPECT_FALSE(rig.log.contains(Level::Info, "Wrong-language prompt selection received"));

    rig.prompts->on_language_confirm_select("indicator-session-2", "fr");
    rig.settle();
    ASSERT_EQ(rig.finalized.size(), 1u);
    EXPECT_EQ(rig.finalized[0].take_id, 2u);
}

TEST(LanguagePrompts, NewRecordingEndsTheQuestionAndTellsTheIndicator)
{
    PromptRig rig;
    rig.ask("indicator-session-1");

    rig.prompts->on_new_recording_started();

    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].session, "indicator-session-1");
    EXPECT_EQ(rig.completed[0].reason, "new-recording-started");
    EXPECT_TRUE(rig.scheduler.calls[0]->aborted);

    rig.prompts->on_language_confirm_select(std::nullopt, "fr");
    rig.prompts->on_new_recording_started();
    EXPECT_TRUE(rig.resent.empty());
    EXPECT_TRUE(rig.finalized.empty());
    EXPECT_EQ(rig.completed.size(), 1u);
}

TEST(LanguagePrompts, UnansweredQuestionTimesOutInsertingNothing)
{
    PromptRig rig;
    rig.ask("indicator-session-1");

    rig.scheduler.fire(0);

    EXPECT_TRUE(rig.log.contains(Level::Info, "Wrong-language prompt timed out; discarding audio, inserting nothing"));
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].reason, "language-confirm-timeout");
    EXPECT_TRUE(rig.finalized.empty());
    EXPECT_TRUE(rig.resent.empty());
}

TEST(LanguagePrompts, TimeLimitAfterThePromptsAreGoneDoesNothing)
{
    PromptRig rig;
    rig.ask("indicator-session-1");
    std::weak_ptr<LanguagePrompts> weak = rig.prompts;
    rig.prompts.reset();
    EXPECT_TRUE(ov::test::wait_until([&] { return weak.expired(); }))
        << "the time limit and the waiting take hold the prompts weakly";
    rig.settle();

    rig.scheduler.fire(0);
    EXPECT_TRUE(rig.completed.empty());
}

struct DismissCase {
    const char* name;
    std::optional<std::string> session;
    bool dismissed;
};

TEST(LanguagePrompts, DismissalEndsOnlyTheNamedOpenQuestion)
{
    const DismissCase cases[] = {
        {"same_session", "indicator-session-1", true},
        {"no_session_given", std::nullopt, true},
        {"other_session", "indicator-session-9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PromptRig rig;
        rig.ask("indicator-session-1");

        rig.prompts->on_language_confirm_dismiss(c.session);

        EXPECT_EQ(rig.prompts->has_pending_prompt(), !c.dismissed);
        EXPECT_EQ(rig.log.contains(Level::Info, "Wrong-language prompt dismissed; inserting nothing"), c.dismissed);
        if (c.dismissed) {
            ASSERT_EQ(rig.completed.size(), 1u);
            EXPECT_EQ(rig.completed[0].reason, "language-confirm-dismiss");
            EXPECT_TRUE(rig.scheduler.calls[0]->aborted);
        } else {
            EXPECT_TRUE(rig.completed.empty());
        }
        EXPECT_TRUE(rig.finalized.empty());
    }
}

// --- Answering ------------------------------------------------------------------

TEST(LanguagePrompts, ChosenLanguageIsTranscribedAgainAndFinalised)
{
    PromptRig rig;
    auto audio = PromptRig::audio();
    ASSERT_FALSE(rig.confirm(rig.take("indicator-session-1", 42), audio, heard("Bon jour", "en")));

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    EXPECT_TRUE(rig.log.contains(Level::Info, "Wrong-language prompt selection received (fr)"));
    ASSERT_EQ(rig.indicator->pendings.size(), 1u);
    EXPECT_EQ(rig.indicator->pendings[0].session, "indicator-session-1");
    EXPECT_EQ(rig.indicator->pendings[0].language_name, "French");
    EXPECT_TRUE(rig.scheduler.calls[0]->aborted) << "an accepted answer stops the time limit";

    ASSERT_EQ(rig.resent.size(), 1u);
    EXPECT_EQ(rig.resent[0].audio, audio) << "the take's own audio is sent again";
    EXPECT_EQ(rig.resent[0].language, "fr");
    EXPECT_EQ(rig.resent[0].wait, 36'200ms) << "two seconds of audio get the whole-take wait";

    ASSERT_EQ(rig.finals.size(), 2u);
    EXPECT_EQ(rig.finals[1], std::make_pair(std::uint64_t{42}, std::string("Bonjour")));
    ASSERT_EQ(rig.finalized.size(), 1u);
    EXPECT_EQ(rig.finalized[0].take_id, 42u);
    EXPECT_EQ(rig.finalized[0].text, "Bonjour");
    EXPECT_EQ(rig.finalized[0].chosen, "fr");
    EXPECT_EQ(rig.finalized[0].detection, "fr");

    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    EXPECT_TRUE(rig.indicator->notices.empty());
    EXPECT_TRUE(rig.completed.empty());
}

TEST(LanguagePrompts, AnswerOutsideTheCandidatesLeavesTheQuestionOpen)
{
    PromptRig rig;
    rig.ask("indicator-session-1");

    rig.prompts->on_language_confirm_select("indicator-session-1", "en");

    EXPECT_TRUE(rig.log.contains(Level::Warn, "Language answer not in the expected set; ignored (en) [E-LNG-02]"));
    EXPECT_TRUE(rig.prompts->has_pending_prompt());
    EXPECT_FALSE(rig.scheduler.calls[0]->aborted) << "the time limit keeps running";
    EXPECT_TRUE(rig.resent.empty());

    rig.scheduler.fire(0);
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].reason, "language-confirm-timeout");
}

TEST(LanguagePrompts, AnsweredQuestionTakesNoSecondAnswerDismissalOrTimeout)
{
    PromptRig rig;
    rig.ask("indicator-session-1");
    rig.during_resend = [&] {
        rig.prompts->on_language_confirm_select("indicator-session-1", "de");
        rig.prompts->on_language_confirm_dismiss("indicator-session-1");
        rig.scheduler.calls[0]->work();   // a limit that was already running when the answer came
    };

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    ASSERT_EQ(rig.resent.size(), 1u);
    EXPECT_EQ(rig.resent[0].language, "fr");
    ASSERT_EQ(rig.finalized.size(), 1u);
    EXPECT_EQ(rig.finalized[0].chosen, "fr");
    EXPECT_FALSE(rig.finalized_cancelled[0]);
    EXPECT_TRUE(rig.completed.empty());
    EXPECT_FALSE(rig.log.contains(Level::Info, "Wrong-language prompt selection received (de)"));
    EXPECT_FALSE(rig.log.contains(Level::Info, "Wrong-language prompt dismissed"));
    EXPECT_FALSE(rig.log.contains(Level::Info, "Wrong-language prompt timed out"));
}

struct FailedAnswerCase {
    const char* name;
    UploadResult reply;
    std::optional<ProcessingFailure> finalize_failure;
    const char* warning;   // none for a take without speech
};

void PrintTo(const FailedAnswerCase& c, std::ostream* out)
{
    *out << c.name;
}

class FailedAnswer : public ::testing::TestWithParam<FailedAnswerCase> {};

TEST_P(FailedAnswer, SaysTheAnswerGaveNoTranscriptAndInsertsNothing)
{
    const auto& c = GetParam();
    PromptRig rig;
    rig.ask("indicator-session-1");
    rig.resend_reply = c.reply;
    rig.finalize_failure = c.finalize_failure;

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    if (c.warning)
        EXPECT_TRUE(rig.log.contains(Level::Warn, c.warning));
    else
        EXPECT_FALSE(rig.log.contains(Level::Warn, "Re-transcribing in"));
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.outcomes.size(), 1u);
    EXPECT_TRUE(rig.outcomes[0].answer_not_transcribed);
    EXPECT_FALSE(rig.outcomes[0].landed);
    EXPECT_FALSE(rig.outcomes[0].failure) << "the transcript as heard did not fail";
    EXPECT_TRUE(rig.indicator->notices.empty()) << "the stop flow tells it, from the outcome";
    EXPECT_TRUE(rig.completed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    LanguagePrompts, FailedAnswer,
    ::testing::Values(
        FailedAnswerCase{"no_speech", TranscriptionOutcome::no_speech(), {}, nullptr},
        FailedAnswerCase{"service_failed", TranscriptionOutcome::service_failed("busy"), {},
                         "Re-transcribing in fr failed (service) [E-TRX-08]"},
        FailedAnswerCase{"timed_out", std::unexpected(TranscriptionError::timeout()), {},
                         "Re-transcribing in fr failed (timeout) [E-TRX-08]"},
        FailedAnswerCase{"signed_out", std::unexpected(TranscriptionError::signed_out()), {},
                         "Re-transcribing in fr failed (signed-out) [E-TRX-08]"},
        FailedAnswerCase{"command_failed", TranscriptionOutcome::transcribed(heard("Bonjour", "fr")),
                         ProcessingFailure{FailureReason::Command, "The command failed"},
                         "Re-transcribing in fr failed (command) [E-TRX-08]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LanguagePrompts, NewRecordingDuringTheAnswerCancelsItWithoutNotice)
{
    PromptRig rig;
    rig.ask("indicator-session-1");
    rig.during_resend = [&] { rig.prompts->on_new_recording_started(); };

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    ASSERT_EQ(rig.resent.size(), 1u);
    EXPECT_TRUE(rig.finalized.empty()) << "the superseded answer counts as cancelled";
    EXPECT_TRUE(rig.indicator->notices.empty());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].reason, "new-recording-started");
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
}

// The answer works on a copy of the take's processing slot that also carries the
// question's end: the stop flow, the cancel path and processing all ask that slot.
TEST(LanguagePrompts, TheAnswersSlotCountsTheQuestionsEndAsACancel)
{
    for (const bool superseded : {false, true}) {
        SCOPED_TRACE(superseded ? "question ended during the answer" : "question still open");
        PromptRig rig;
        const auto job = rig.ask("indicator-session-1");
        if (superseded)
            rig.during_resend = [&] { rig.prompts->on_new_recording_started(); };
        rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
        rig.settle();

        // The text heard first, then the answer's.
        ASSERT_EQ(rig.final_slots.size(), 2u);
        EXPECT_FALSE(rig.final_slots[0].is_cancelled());
        EXPECT_EQ(rig.final_slots[1].is_cancelled(), superseded);
        EXPECT_EQ(rig.final_slots[1].cancelled, job.slot.cancelled) << "the take's own flag stays shared";
        EXPECT_FALSE(job.slot.is_cancelled()) << "the take's own slot is not ended by its question";
    }
}

TEST(LanguagePrompts, NewerQuestionDuringTheAnswerKeepsTheNewerOpen)
{
    PromptRig rig;
    rig.ask("indicator-session-1", 1);
    bool asked_again = false;
    rig.during_resend = [&] {
        if (!std::exchange(asked_again, true))
            rig.ask("indicator-session-2", 2);
    };

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    EXPECT_TRUE(rig.finalized.empty());
    EXPECT_TRUE(rig.indicator->notices.empty());
    EXPECT_TRUE(rig.completed.empty());
    EXPECT_TRUE(rig.prompts->has_pending_prompt()) << "the answer's end must not remove the newer question";

    rig.prompts->on_language_confirm_select("indicator-session-2", "de");
    rig.settle();
    ASSERT_EQ(rig.finalized.size(), 1u);
    EXPECT_EQ(rig.finalized[0].take_id, 2u);
    EXPECT_EQ(rig.finalized[0].chosen, "de");
}

TEST(LanguagePrompts, RacingAnswersDismissalsAndTimeLimitEndTheQuestionOnce)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        PromptRig rig;
        rig.ask("indicator-session-1");
        {
            std::vector<std::jthread> racers;
            for (int i = 0; i < 3; ++i) {
                racers.emplace_back([&] { rig.prompts->on_language_confirm_select("indicator-session-1", "fr"); });
                racers.emplace_back([&] { rig.prompts->on_language_confirm_dismiss("indicator-session-1"); });
            }
            racers.emplace_back([&] { rig.scheduler.calls[0]->work(); });
        }
        rig.settle();
        EXPECT_FALSE(rig.prompts->has_pending_prompt());
        EXPECT_EQ(rig.resent.size() + rig.completed.size(), 1u) << "one ending, whichever came first";
        EXPECT_EQ(rig.finalized.size(), rig.resent.size());
    }
}

TEST(LanguagePrompts, AnswerForACancelledTakeEndsTheQuestion)
{
    PromptRig rig;
    const auto job = rig.ask("indicator-session-1");
    job.slot.cancelled->store(true);

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    rig.settle();

    EXPECT_TRUE(rig.resent.empty());
    EXPECT_TRUE(rig.finalized.empty());
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].reason, "language-confirm-cancelled");
    EXPECT_TRUE(rig.indicator->notices.empty());
}

TEST(LanguagePrompts, DefaultServicesNeverAskAndInsertWhatWasHeard)
{
    PromptRig rig;
    rig.prompts = LanguagePrompts::create({});
    TakeJob job;
    job.indicator_session = "indicator-session-1";
    EXPECT_FALSE(rig.confirm(job, PromptRig::audio(), heard("Guten Morgen", "en")));
    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.finalized.size(), 1u) << "without an indicator to ask on, what was heard goes in";
    EXPECT_EQ(rig.finalized[0].chosen, std::nullopt);
    rig.prompts->on_language_confirm_select(std::nullopt, "fr");
    rig.prompts->on_language_confirm_dismiss(std::nullopt);
    rig.prompts->on_new_recording_started();
}

// The take's cancel reaches the question it waits on: the question ends and
// nothing goes in; an answer afterwards finds nothing open.
TEST(LanguagePrompts, CancellingTheTakeEndsItsQuestion)
{
    PromptRig rig;
    auto job = rig.ask("indicator-session-1");

    job.slot.cancelled->store(true);
    job.slot.source.cancel();
    rig.settle();

    EXPECT_FALSE(rig.prompts->has_pending_prompt());
    ASSERT_EQ(rig.completed.size(), 1u);
    EXPECT_EQ(rig.completed[0].reason, "language-confirm-cancelled");
    EXPECT_TRUE(rig.scheduler.calls[0]->aborted);
    ASSERT_EQ(rig.outcomes.size(), 1u);
    EXPECT_FALSE(rig.outcomes[0].landed);

    rig.prompts->on_language_confirm_select("indicator-session-1", "fr");
    EXPECT_TRUE(rig.resent.empty());
    EXPECT_TRUE(rig.finalized.empty());
}

// The take waits for its question: a pick that went in lands it, a question
// ended without one does not.
TEST(LanguagePrompts, TheTakeLandsOnlyWhenTheAnswersTextWentIn)
{
    const struct {
        const char* name;
        std::function<void(PromptRig&)> end;
        bool landed;
    } cases[] = {
        {"answered", [](PromptRig& rig) { rig.prompts->on_language_confirm_select("indicator-session-1", "fr"); },
         true},
        {"dismissed", [](PromptRig& rig) { rig.prompts->on_language_confirm_dismiss("indicator-session-1"); }, false},
        {"timed out", [](PromptRig& rig) { rig.scheduler.fire(0); }, false},
        {"new recording", [](PromptRig& rig) { rig.prompts->on_new_recording_started(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PromptRig rig;
        rig.ask("indicator-session-1");
        EXPECT_TRUE(rig.outcomes.empty()) << "the decision waits for the answer";
        c.end(rig);
        rig.settle();
        ASSERT_EQ(rig.outcomes.size(), 1u);
        EXPECT_EQ(rig.outcomes[0].landed, c.landed);
        EXPECT_FALSE(rig.outcomes[0].failure);
    }
}

} // namespace
} // namespace ov::app::recording
