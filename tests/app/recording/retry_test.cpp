/*
 * Tests the slot that holds one recording whose transcription failed, and the ways it is
 * announced, retried or dropped. The Harness hands KeptTakes fake services and records what comes
 * back through them: dialogs, signals, retries, pauses and scheduled work. Nothing runs by itself:
 * a call that needs the background leaves an entry in pending, and the test then moves the clock
 * and calls run_due or run_probe. Dialog answers therefore have to be queued before that step, and
 * results read after it. The case tables use one struct each, whose name field serves both the
 * test names and the failure output.
 */
#include "app/recording/retry/kept_takes.hpp"

#include "core/log/log.hpp"

#include "fake_ports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;
using ov::backend::FailureKind;
using ov::backend::FailureReason;
using Json = nlohmann::ordered_json;
using ov::backend::ProcessingFailure;
using ov::log::Level;
using ov::webview::DialogKind;
using ov::webview::DialogRequest;

// Wall-clock time in milliseconds at which a Harness starts. Expected times are written as offsets
// from it, for example kStart + kAutoRetryWindowMs, which holds because the clock stands still
// unless a test moves it.
constexpr std::uint64_t kStart = 1'700'000'000'000;
// Answers are indexes into the request's button list. In the dialogs tested here the first button
// is the one that acts (Retry now, Sign in, Try again) and the second is Dismiss or Cancel, so a
// change in the order of the buttons would turn the scripted answers round.
constexpr std::size_t kFirstButton = 0;
constexpr std::size_t kSecondButton = 1;

class QueuedCall final : public DelayedCall {
public:
    // Aborting only sets the flag: the entry stays in Harness::pending, and the helpers that run
    // or count entries have to look at the flag. A test that calls the work directly goes past it.
    void abort() override { aborted = true; }
    bool aborted = false;
};

// Fake neighbours: a manual clock, a scheduler whose calls the test runs, and
// scripted dialogs and processing. Everything runs on the test's thread.
struct Harness {
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> work;
        // The same object that the scheduler returned to KeptTakes, so an abort made through that
        // handle shows here at once.
        std::shared_ptr<QueuedCall> call;
    };

    std::uint64_t clock = kStart;
    std::deque<Pending> pending;
    std::vector<bool> tray_states;   // whether the rebuilt tray menu offered a kept take
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<DialogRequest> dialogs;
    std::deque<std::optional<std::size_t>> answers;   // an empty queue: the dialog could not be shown
    std::vector<std::string> signals;                  // main window, queued events and indicator reasons
    bool recording = false;
    std::uint64_t processing = 0;
    // Feeds the session's has hook, separately from the session field below, which feeds token and
    // fresh. The gate test for probes turns this one off, while the tests of the retry's own
    // session check set the other.
    bool signed_in = true;
    bool reachable = true;
    // Counts calls of service_reachable, not scheduled waits: a probe that stops at an earlier
    // condition leaves it unchanged.
    int probes = 0;
    SessionCheck session = SessionCheck::Ready;
    std::vector<RetryRequest> retries;
    // Decides how a retry ends; success unless a test replaces it. It runs inside the process
    // hook, so it may call kept again to act out something that happens during a retry.
    std::function<RetryProcessed(const RetryRequest&)> result = [](const RetryRequest&) {
        return RetryProcessed{.succeeded = true};
    };
    std::vector<std::chrono::milliseconds> pauses;
    int finished = 0;
    // Declared last because members are initialised in declaration order and destroyed in reverse:
    // the state that the hooks reach through this exists before create runs and outlives this
    // reference. The hooks keep the address of the Harness, so it must not be copied or moved.
    std::shared_ptr<KeptTakes> kept = KeptTakes::create(services());

    RetryServices services()
    {
        return {
            .wall_clock =
                [this] {
                    reenter();
                    return clock;
                },
            .schedule = [this](std::chrono::milliseconds delay,
                               std::function<void()> work) -> std::shared_ptr<DelayedCall> {
                reenter();
                auto call = std::make_shared<QueuedCall>();
                // The work is stored and not run here, even with a delay of 0. Running it at once
                // would hide the difference between what a caller does itself and what it leaves
                // to the background, which several tests check by looking at the results before
                // run_due.
                pending.push_back({delay, std::move(work), call});
                return call;
            },
            .notices = testing::make<testing::FakeNotices>([this](testing::FakeNotices& notices) {
                // The tray reads the slot back, as the real menu does: no lock may be held here.
                notices.on_refresh_tray = [this] { tray_states.push_back(kept->has_kept_take()); };
                notices.on_notify = [this](const std::string& title, const std::string& body) {
                    notifications.emplace_back(title, body);
                };
                notices.on_dialog = [this](const DialogRequest& request) -> std::optional<std::size_t> {
                    reenter();
                    dialogs.push_back(request);
                    // The request is already recorded above, so a test can check the text of a
                    // dialog that then counts as not shown.
                    if (answers.empty())
                        return std::nullopt;
                    const auto answer = answers.front();
                    answers.pop_front();
                    return answer;
                };
                notices.on_main_window = [this](std::string_view reason) {
                    // Three kinds of call go into one list and the prefix tells them apart, so a
                    // test can check their order across kinds and that no further call was made.
                    signals.push_back("window " + std::string(reason));
                };
                notices.on_emit = [this](std::string_view name, const Json&) {
                    signals.push_back("main " + std::string(name));
                };
            }),
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& fake) {
                fake.has = [this] { return signed_in; };
                // NoSession is visible through this hook alone, as fresh below still succeeds for
                // it.
                fake.token = [this] { return session != SessionCheck::NoSession; };
                fake.fresh = [this](std::uint64_t) -> FreshSession {
                    using ov::backend::AuthError;
                    if (session == SessionCheck::CheckFailed)
                        return std::unexpected(AuthError{AuthError::Kind::Failed, "offline"});
                    if (session == SessionCheck::Expired)
                        return std::unexpected(AuthError{AuthError::Kind::SessionExpired, "expired"});
                    // An empty optional is the success value here, not an error: CheckFailed and
                    // Expired are the two settings that make this call fail.
                    return std::nullopt;
                };
            }),
            .service_reachable =
                [this] {
                    ++probes;
                    return reachable;
                },
            .indicator_reason =
                [this](std::string_view reason) { signals.push_back("indicator " + std::string(reason)); },
            .recording_running = [this] { return recording; },
            .processing_count = [this] { return processing; },
            .process =
                [this](const RetryRequest& request) {
                    retries.push_back(request);
                    return result(request);
                },
            .finish_processing = [this] { ++finished; },
            .pause = [this](std::chrono::milliseconds wait) { pauses.push_back(wait); },
        };
    }

    // A hook that calls back in would hang if the lock were held across it.
    void reenter()
    {
        // kept is null once a test has reset it. has_kept_take must not read the clock, because
        // the clock hook comes back here and the two would call each other without end.
        if (kept)
            (void)kept->has_kept_take();
    }

    // Runs the background work due at once, including what it schedules in turn.
    void run_due()
    {
        // Entries with a delay are stepped over and stay queued; the others run in the order they
        // were scheduled. Work without a delay that is added meanwhile runs too, so a dialog that
        // leads to a retry, which leads to another dialog, is finished by one call.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->delay.count() != 0) {
                ++it;
                continue;
            }
            // Moved out and erased before it runs, because the work may push into pending, and
            // both that and the erase invalidate deque iterators. An aborted entry is taken out as
            // well but not run.
            auto due = std::move(*it);
            pending.erase(it);
            if (!due.call->aborted)
                due.work();
            // Start again from the front, as the old iterator is no longer valid.
            it = pending.begin();
        }
    }

    // A probe is recognised by its 2 s delay, so other work scheduled with the same delay would be
    // counted too. Aborted entries are left out, which makes 0 mean that no probe will run even
    // when its entry is still queued.
    std::size_t waiting_probes() const
    {
        return static_cast<std::size_t>(std::ranges::count_if(
            pending, [](const Pending& p) { return p.delay == 2000ms && !p.call->aborted; }));
    }

    // The 2 s wait of the next probe is over.
    void run_probe()
    {
        // An ASSERT in a helper returns from the helper and not from the test, so the test goes on
        // with its own checks after a failure here. The dereference below relies on this line,
        // since find_if gives end when no probe waits.
        ASSERT_EQ(waiting_probes(), 1u);
        auto it = std::ranges::find_if(pending, [](const Pending& p) { return p.delay == 2000ms && !p.call->aborted; });
        auto due = std::move(*it);
        pending.erase(it);
        // The clock is not moved, so a test of the time window has to advance it before this call.
        // The probe may leave work without a delay, such as a notice, and run_due finishes it.
        due.work();
        run_due();
    }

    // Reading has an effect: kept_take_for_retry drops a take past the age limit and has the tray
    // rebuilt. has_kept_take does not judge the age.
    std::optional<KeptRecording> slot()
    {
        return kept->kept_take_for_retry();
    }
};

// The buffers hold zeros, so two of the same size are equal in content. The tests compare the
// shared pointers, that is the addresses, which tells one take from another and shows that the
// audio was not copied.
std::shared_ptr<const Pcm> audio_of(std::size_t bytes)
{
    return std::make_shared<const Pcm>(bytes, std::uint8_t{0});
}

// The target and the focused app are the same for all jobs, so a test tells takes apart by take_id
// and buffer. The byte count and the duration are independent arguments and need not agree.
TakeJob job_for(std::shared_ptr<const Pcm> pcm, std::uint64_t take_id, std::uint64_t duration_ms)
{
    auto take = std::make_shared<ov::core::recording::Take>();
    take->duration_ms = duration_ms;
    return TakeJob{.take = take,
                   .take_id = take_id,
                   .pcm = std::move(pcm),
                   .target = {.window_id = "0x3a00007", .kind = ov::core::recording::FocusKind::Application},
                   .focused_app =
                       ov::core::desktop::FocusedApp{.app_id = "org-gnome-texteditor", .display_name = "Text Editor"}};
}

// The target that a kept take or an automatic retry is expected to carry. Where a test expects
// none in its place, the text goes to whatever has the focus when the retry runs.
TakeTargetSnapshot snapshot_of(const TakeJob& job)
{
    return {.target = job.target, .focused_app = job.focused_app, .take_id = job.take_id};
}

// The kind a failure of this reason arises with, unless the service's words say otherwise.
FailureKind kind_of(FailureReason reason)
{
    // SignedOut, Command and Other fall to NoSpeech here. A test that needs another pairing, such
    // as Other with a Network kind, builds the ProcessingFailure itself.
    switch (reason) {
    case FailureReason::Offline: return FailureKind::Network;
    case FailureReason::Service: return FailureKind::Service;
    default: return FailureKind::NoSpeech;
    }
}

// The message stays empty and the cause stays Other unless given. The failure dialog picks its
// text by the cause, so a test of the special texts has to pass one.
ProcessingFailure failure(FailureReason reason, std::optional<std::string> message = std::nullopt,
                          ov::backend::FailureCause cause = ov::backend::FailureCause::Other)
{
    return {reason, std::move(message), kind_of(reason), cause};
}

// gtest builds the test names from this, so within one suite they have to be unique and made of
// letters, digits and underscores.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// gtest finds PrintTo by argument-dependent lookup, so the macro has to be used in the namespace
// of the struct. Without it a failing case would be printed as raw bytes. It expands to a whole
// function, hence no semicolon at the uses.
#define PRINTS_BY_NAME(Case)                                                                                           \
    void PrintTo(const Case& c, std::ostream* out)                                                                     \
    {                                                                                                                  \
        *out << c.name;                                                                                                \
    }

// ---- the limits ----

struct SizeCase {
    const char* name;
    std::size_t bytes;
    bool kept;
};
PRINTS_BY_NAME(SizeCase)

class KeptAudioSize : public ::testing::TestWithParam<SizeCase> {};

// The limit itself still fits: kKeptAudioLimit bytes are kept and one more is refused. A refused
// take changes nothing, and the empty tray list would also catch a rebuild that merely showed the
// same state again.
TEST_P(KeptAudioSize, OnlyAudioWithinTheLimitIsKeptAndTheRestLeavesNoTrace)
{
    const auto& c = GetParam();
    Harness h;
    ov::log::Capture logs;
    h.kept->keep_recording_for_retry(audio_of(c.bytes), 7, 1000, RetryReason::Failed, std::nullopt, std::nullopt);

    EXPECT_EQ(h.kept->has_kept_take(), c.kept);
    EXPECT_EQ(h.slot().has_value(), c.kept);
    EXPECT_EQ(h.tray_states, c.kept ? std::vector<bool>{true} : std::vector<bool>{});
    EXPECT_EQ(logs.contains(Level::Info, "Recording kept for retry (failed)"), c.kept);
    // A notice asked for right after finds nothing to show for a take that was too long.
    h.kept->notify_recording_kept();
    h.run_due();
    EXPECT_EQ(h.dialogs.size(), c.kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Limit, KeptAudioSize,
                         ::testing::Values(SizeCase{"at_limit", kKeptAudioLimit, true},
                                           SizeCase{"one_byte_over", kKeptAudioLimit + 1, false}),
                         case_name<SizeCase>);

struct AgeCase {
    const char* name;
    std::uint64_t age_ms;
    bool fresh;
};
PRINTS_BY_NAME(AgeCase)

class KeptAge : public ::testing::TestWithParam<AgeCase> {};

// The take is kept at kStart, so moving the clock by age_ms gives exactly that age:
// kKeptAgeLimitMs is still fresh and 1 ms more is not. No scheduled work is run here, so the drop
// has to come from the read itself.
TEST_P(KeptAge, ATakeOlderThanThirtyMinutesIsDroppedWhenReadAndTheTrayRebuilt)
{
    const auto& c = GetParam();
    Harness h;
    const auto audio = audio_of(64);
    h.kept->keep_recording_for_retry(audio, 7, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
    h.clock += c.age_ms;

    const auto copy = h.slot();
    ASSERT_EQ(copy.has_value(), c.fresh);
    EXPECT_EQ(h.kept->has_kept_take(), c.fresh);
    // There are two reads after the limit but one rebuild: the first empties the slot, and the
    // second finds it empty and leaves the tray alone.
    EXPECT_EQ(h.tray_states, (c.fresh ? std::vector<bool>{true} : std::vector<bool>{true, false}));
    if (copy) {
        EXPECT_EQ(copy->audio, audio);   // the copy shares the buffer
        EXPECT_EQ(copy->kept_at, kStart);
    }
}

INSTANTIATE_TEST_SUITE_P(Limit, KeptAge,
                         ::testing::Values(AgeCase{"at_limit", kKeptAgeLimitMs, true},
                                           AgeCase{"one_ms_over", kKeptAgeLimitMs + 1, false}),
                         case_name<AgeCase>);

TEST(KeptTakes, AClockThatWentBackCountsAsNoAge)
{
    Harness h;
    h.kept->keep_recording_for_retry(audio_of(64), 7, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
    // The kept time is now later than the clock. A plain unsigned difference, 0 minus 1.7e12,
    // would wrap to about 1.8e19 ms and drop the take as far too old.
    h.clock = 0;
    EXPECT_TRUE(h.slot().has_value());
}

// ---- the keep rules of a fresh take ----

struct KeepCase {
    const char* name;
    TakeOutcome outcome{};
    // Empty means that the slot ends up empty, so the older take is gone as well.
    std::optional<RetryReason> kept{};
    // The defaults from here on stand for nothing happening: a case that leaves a field out
    // expects no target, window, dialog, signal or notification, and the test checks that absence
    // too.
    bool with_target = false;
    bool with_window = false;
    std::optional<std::string> dialog_title{};
    std::optional<std::string> dialog_message{};
    std::vector<std::string> signals{};
    std::vector<std::pair<std::string, std::string>> notifications{};
};
PRINTS_BY_NAME(KeepCase)

class FreshTakeKeepRules : public ::testing::TestWithParam<KeepCase> {};

// An older take is in the slot first, so an empty slot afterwards shows that it was dropped and
// not merely that nothing was added. With no answers queued a dialog counts as not shown, which
// leaves the new take in place for the checks below.
TEST_P(FreshTakeKeepRules, KeepTheTakeOrDropItAndTellTheUser)
{
    const auto& c = GetParam();
    Harness h;
    const auto older = audio_of(32);
    h.kept->keep_recording_for_retry(older, 1, 1000, RetryReason::Failed, std::nullopt, std::nullopt);

    const auto job = job_for(audio_of(3200), 42, 2600);
    h.kept->apply_keep_rules(job, c.outcome);
    h.run_due();

    const auto copy = h.slot();
    ASSERT_EQ(copy.has_value(), c.kept.has_value());
    if (copy) {
        EXPECT_EQ(copy->reason, *c.kept);
        EXPECT_EQ(copy->audio, job.pcm);
        EXPECT_EQ(copy->take_id, 42u);
        // Further down, 48,000 bytes are 1.5 s of audio, or 32 bytes a millisecond. The 3200 bytes
        // here would give 100 ms, so 2600 has to come from the take's duration_ms and not from the
        // buffer.
        EXPECT_EQ(copy->duration_ms, 2600u);
        // A target is kept for the two outcomes that may be retried without a click, sign-out and
        // offline, so the text can go where it was meant. The others wait for the user, and by
        // then the focus may be elsewhere.
        EXPECT_EQ(copy->target, c.with_target ? std::optional(snapshot_of(job)) : std::nullopt);
        EXPECT_EQ(copy->auto_retry_until, c.with_window ? std::optional(kStart + kAutoRetryWindowMs) : std::nullopt);
    }
    ASSERT_EQ(h.dialogs.size(), c.dialog_title ? 1u : 0u);
    if (c.dialog_title) {
        EXPECT_EQ(h.dialogs[0].title, *c.dialog_title);
        EXPECT_EQ(h.dialogs[0].message, *c.dialog_message);
    }
    EXPECT_EQ(h.signals, c.signals);
    EXPECT_EQ(h.notifications, c.notifications);
    EXPECT_TRUE(h.retries.empty());
}

// Whole lists are compared, so the indicator has to be hidden before the main window is asked for.
const std::vector<std::string> kSignInSignals = {"indicator hide-processing-ui", "window auth-required"};

// A Network kind alone does not open the automatic window: such a take is kept as Offline too, but
// without target or window, and the user gets a notice to answer instead of a notification. A
// command that fails after the text was made leaves nothing to transcribe again, so the slot is
// emptied as on success.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FreshTakeKeepRules,
    ::testing::Values(
        KeepCase{.name = "transcribed_drops_the_older_take", .outcome = {.text = "hello"}, .kept = std::nullopt},
        KeepCase{.name = "command_failed_after_text_drops_the_older_take",
                 .outcome = {.text = "hello", .failure = failure(FailureReason::Command, "AI command failed")},
                 .kept = std::nullopt},
        KeepCase{
            .name = "signed_out_keeps_with_target_and_asks_to_sign_in",
            .outcome = {.failure = failure(FailureReason::SignedOut, "Your session expired. Please sign in again.")},
            .kept = RetryReason::SignedOut,
            .with_target = true,
            .dialog_title = "Session Expired",
            .dialog_message = "Your recording is saved. Please sign in again to retry transcription.",
            .signals = kSignInSignals},
        KeepCase{.name = "offline_keeps_with_target_and_window",
                 .outcome = {.failure = failure(FailureReason::Offline), .offline = true},
                 .kept = RetryReason::Offline,
                 .with_target = true,
                 .with_window = true,
                 .signals = {"indicator hide-processing-ui"},
                 .notifications = {{"Transcription paused",
                                    "We'll finish transcribing this recording when you're back online."}}},
        KeepCase{.name = "service_failure_keeps_as_failed_and_offers_a_retry",
                 .outcome = {.failure = failure(FailureReason::Service)},
                 .kept = RetryReason::Failed,
                 .dialog_title = "Retry transcription",
                 .dialog_message = "Your recording (3s) couldn't be transcribed."},
        KeepCase{.name = "network_text_keeps_as_offline_without_window",
                 .outcome = {.failure = ProcessingFailure{FailureReason::Other, "Connection reset by peer",
                                                          FailureKind::Network}},
                 .kept = RetryReason::Offline,
                 .dialog_title = "Retry transcription",
                 .dialog_message = "Your recording (3s) couldn't be transcribed due to a connection issue."},
        KeepCase{.name = "other_failure_is_not_retryable_and_drops_the_older_take",
                 .outcome = {.failure = failure(FailureReason::Other, "HTTP 500")},
                 .kept = std::nullopt},
        KeepCase{.name = "no_speech_drops_the_older_take", .outcome = {}, .kept = std::nullopt}),
    case_name<KeepCase>);

// ---- the retry notice ----

struct NoticeCase {
    const char* name;
    RetryReason reason;
    std::uint64_t duration_ms;
    std::string title;
    std::string message;
    std::string detail;
    std::string first_button;
};
PRINTS_BY_NAME(NoticeCase)

class RetryNotice : public ::testing::TestWithParam<NoticeCase> {};

// The length is rounded to the nearest second, with 1 as the least value: 1499 ms gives 1s and
// 1500 ms gives 2s, while 400 ms and 0 both give 1s where plain rounding would show 0s.
TEST_P(RetryNotice, NamesTheReasonAndTheTakesWholeSeconds)
{
    const auto& c = GetParam();
    Harness h;
    h.kept->keep_recording_for_retry(audio_of(64), 7, c.duration_ms, c.reason, std::nullopt, std::nullopt);
    h.kept->notify_recording_kept();
    EXPECT_TRUE(h.dialogs.empty());   // shown in the background, not by the caller
    h.run_due();

    ASSERT_EQ(h.dialogs.size(), 1u);
    const auto& d = h.dialogs[0];
    EXPECT_EQ(d.kind, DialogKind::Info);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.message, c.message);
    EXPECT_EQ(d.detail, c.detail);
    EXPECT_EQ(d.buttons, (std::vector<std::string>{c.first_button, "Dismiss"}));
    EXPECT_EQ(d.default_button, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RetryNotice,
    ::testing::Values(
        NoticeCase{"offline_400ms_rounds_up_to_one", RetryReason::Offline, 400, "Retry transcription",
                   "Your recording (1s) couldn't be transcribed due to a connection issue.",
                   "You can retry transcription when you're back online.", "Retry now"},
        NoticeCase{"failed_1499ms_is_one", RetryReason::Failed, 1499, "Retry transcription",
                   "Your recording (1s) couldn't be transcribed.", "You can retry transcription now, or later.",
                   "Retry now"},
        NoticeCase{"signed_out_1500ms_is_two", RetryReason::SignedOut, 1500, "Sign in to retry",
                   "Your recording (2s) is saved, but your session expired before it could be transcribed.",
                   "Sign in again to retry transcription without losing this recording.", "Sign in"},
        NoticeCase{"zero_length_shows_one", RetryReason::Failed, 0, "Retry transcription",
                   "Your recording (1s) couldn't be transcribed.", "You can retry transcription now, or later.",
                   "Retry now"}),
    case_name<NoticeCase>);

struct AnswerCase {
    const char* name;
    RetryReason reason;
    std::optional<std::size_t> answer;   // none: the dialog could not be shown
    bool retried;
    bool still_kept;
    // True where the first button of the notice leads to a second dialog, which needs an answer of
    // its own.
    bool sign_in_prompt;
};
PRINTS_BY_NAME(AnswerCase)

class NoticeAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Dismiss drops the take and a successful retry clears it, but a dialog that could not be shown is
// no choice, so the take stays. For a take kept as SignedOut the first button does not retry; it
// opens the sign-in prompt, as a retry needs a session first.
TEST_P(NoticeAnswer, RetriesPromptsOrDropsOnlyWhenTheUserChose)
{
    const auto& c = GetParam();
    Harness h;
    const auto audio = audio_of(64);
    h.kept->keep_recording_for_retry(audio, 7, 1000, c.reason, std::nullopt, std::nullopt);
    if (c.answer)
        h.answers.push_back(*c.answer);
    if (c.sign_in_prompt)
        h.answers.push_back(kSecondButton);
    h.kept->notify_recording_kept();
    h.run_due();

    ASSERT_EQ(h.retries.size(), c.retried ? 1u : 0u);
    if (c.retried) {
        EXPECT_EQ(h.retries[0].audio, audio);
        EXPECT_EQ(h.retries[0].take_id, 7u);
        EXPECT_FALSE(h.retries[0].automatic);
        EXPECT_FALSE(h.retries[0].target.has_value());   // inserted where the focus is after the pause
        // A retry that the user asked for waits once for 1 s, so that the focus can settle on the
        // window that is to get the text. The fake records the wait and does not sleep.
        EXPECT_EQ(h.pauses, std::vector{1000ms});
        EXPECT_EQ(h.finished, 1);
    }
    EXPECT_EQ(h.kept->has_kept_take(), c.still_kept);
    EXPECT_EQ(h.dialogs.size(), c.sign_in_prompt ? 2u : 1u);
    if (c.sign_in_prompt) {
        EXPECT_EQ(h.dialogs[1].title, "Session Expired");
        EXPECT_EQ(h.dialogs[1].message, "Please sign in again to retry transcription.");
        EXPECT_EQ(h.dialogs[1].buttons, (std::vector<std::string>{"Sign in", "Cancel"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, NoticeAnswer,
    ::testing::Values(AnswerCase{"retry_now_retries_and_success_clears", RetryReason::Failed, kFirstButton, true, false,
                                 false},
                      AnswerCase{"dismiss_drops", RetryReason::Offline, kSecondButton, false, false, false},
                      AnswerCase{"not_shown_keeps", RetryReason::Failed, std::nullopt, false, true, false},
                      AnswerCase{"sign_in_prompts_and_keeps", RetryReason::SignedOut, kFirstButton, false, true, true},
                      AnswerCase{"signed_out_dismiss_drops", RetryReason::SignedOut, kSecondButton, false, false,
                                 false}),
    case_name<AnswerCase>);

// The notice for take 1 is queued but not yet shown when take 2 replaces it in the slot. Dismiss
// must apply to the take the notice was asked for; clearing whatever is in the slot would lose the
// newer recording.
TEST(KeptTakes, DismissingANoticeLeavesATakeKeptAfterIt)
{
    Harness h;
    h.kept->keep_recording_for_retry(audio_of(64), 1, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
    h.kept->notify_recording_kept();
    const auto newer = audio_of(64);
    h.kept->keep_recording_for_retry(newer, 2, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
    h.answers.push_back(kSecondButton);
    h.run_due();

    ASSERT_EQ(h.dialogs.size(), 1u);
    const auto copy = h.slot();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->audio, newer);
}

// ---- the sign-in prompt ----

TEST(KeptTakes, TheSignInPromptShowsOnceWhileOpenAndNotAgainWithinTwoSecondsOfClosing)
{
    Harness h;
    h.kept->emit_auth_required("Session Expired", "first");
    // The first prompt counts as open from the request on, before run_due has shown it, so this
    // second one is dropped and not queued.
    h.kept->emit_auth_required("Session Expired", "while open");
    h.answers.push_back(kSecondButton);
    h.run_due();
    ASSERT_EQ(h.dialogs.size(), 1u);
    EXPECT_EQ(h.dialogs[0].message, "first");
    EXPECT_EQ(h.dialogs[0].kind, DialogKind::Info);
    EXPECT_FALSE(h.dialogs[0].detail.has_value());

    // The clock stands still while dialogs run, so the prompt closed at kStart. 1999 ms later is
    // still within the two seconds; the 1 ms added below makes 2000, which is enough.
    h.clock += 1999;
    h.kept->emit_auth_required("Session Expired", "too soon");
    h.run_due();
    EXPECT_EQ(h.dialogs.size(), 1u);

    h.clock += 1;
    h.answers.push_back(kFirstButton);
    h.kept->emit_auth_required("Session Expired", "again");
    h.run_due();
    ASSERT_EQ(h.dialogs.size(), 2u);
    EXPECT_EQ(h.dialogs[1].message, "again");
    // Four requests give two window signals: a dropped prompt does not ask for the main window
    // either. The first button, chosen in the second prompt, is what emits show-otp-modal.
    EXPECT_EQ(h.signals, (std::vector<std::string>{"window auth-required", "window auth-required", "main show-otp-modal"}));
}

TEST(KeptTakes, ASignInPromptThatCouldNotBeShownStillCountsAsClosed)
{
    Harness h;
    h.clock = 0;   // a clock before 1970 must not keep the first prompt from showing
    h.kept->emit_auth_required("Session Expired", "first");
    h.run_due();
    ASSERT_EQ(h.dialogs.size(), 1u);
    // Past the two seconds since the first prompt. If a prompt without an answer stayed marked as
    // open, this request would be dropped, and so would later ones.
    h.clock = 5000;
    h.kept->emit_auth_required("Session Expired", "second");
    h.run_due();
    EXPECT_EQ(h.dialogs.size(), 2u);
    EXPECT_EQ(std::ranges::count(h.signals, "main show-otp-modal"), 0);
}

// ---- the automatic retry ----

// An offline take kept by the stop flow, then the last processing ended.
void keep_offline(Harness& h, const TakeJob& job)
{
    // The take has to be in the slot before start_kept_take_retry, which schedules a probe for
    // what it finds there.
    h.kept->apply_keep_rules(job, {.failure = failure(FailureReason::Offline), .offline = true});
    h.kept->start_kept_take_retry();
}

struct WindowCase {
    const char* name;
    std::uint64_t after_ms;
    bool retried;
};
PRINTS_BY_NAME(WindowCase)

class AutoRetryWindow : public ::testing::TestWithParam<WindowCase> {};

// The end of the window is inclusive: a probe at exactly kAutoRetryWindowMs still checks the
// service and retries. One millisecond later it does not ask the service any more; it ends the
// window and shows the notice.
TEST_P(AutoRetryWindow, ProbesUntilTheWindowEndsThenAsksOnce)
{
    const auto& c = GetParam();
    Harness h;
    const auto job = job_for(audio_of(3200), 42, 100);
    keep_offline(h, job);
    ASSERT_EQ(h.waiting_probes(), 1u);
    h.clock += c.after_ms;
    ov::log::Capture logs;
    h.result = [](const RetryRequest&) { return RetryProcessed{.succeeded = true}; };
    h.run_probe();

    EXPECT_EQ(h.probes, c.retried ? 1 : 0);
    ASSERT_EQ(h.retries.size(), c.retried ? 1u : 0u);
    EXPECT_EQ(h.waiting_probes(), 0u);
    if (c.retried) {
        EXPECT_TRUE(logs.contains(Level::Info, "Auto-retrying kept recording"));
        EXPECT_TRUE(h.retries[0].automatic);
        EXPECT_EQ(h.retries[0].target, snapshot_of(job));
        EXPECT_EQ(h.retries[0].audio, job.pcm);
        // An automatic retry carries the target recorded with the take, so it does not wait for
        // the focus.
        EXPECT_TRUE(h.pauses.empty());
        EXPECT_TRUE(h.dialogs.empty());
        EXPECT_FALSE(h.kept->has_kept_take());
    } else {
        ASSERT_EQ(h.dialogs.size(), 1u);
        EXPECT_EQ(h.dialogs[0].message, "Your recording (1s) couldn't be transcribed due to a connection issue.");
        const auto copy = h.slot();
        ASSERT_TRUE(copy.has_value());   // the notice could not be shown: still kept
        // The take stays but loses its window, so the call below finds nothing to probe. Were the
        // old end time left in place, another probe could follow and bring the notice back.
        EXPECT_FALSE(copy->auto_retry_until.has_value());
        h.kept->start_kept_take_retry();
        EXPECT_EQ(h.waiting_probes(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, AutoRetryWindow,
                         ::testing::Values(WindowCase{"at_window_end", kAutoRetryWindowMs, true},
                                           WindowCase{"one_ms_later", kAutoRetryWindowMs + 1, false}),
                         case_name<WindowCase>);

struct GateCase {
    const char* name;
    void (*block)(Harness&);
    void (*unblock)(Harness&);
    // 0 for a condition known locally, which stops the probe before the service is asked; 1 where
    // the service itself is the obstacle.
    int probes_while_blocked;
};
PRINTS_BY_NAME(GateCase)

class AutoRetryGate : public ::testing::TestWithParam<GateCase> {};

// A blocked probe is not a failed retry: it schedules one new 2 s wait and sends nothing. The
// clock stays at kStart, so the window does not run out between the two probes.
TEST_P(AutoRetryGate, WaitsTwoSecondsMoreUntilTheTakeCanBeSent)
{
    const auto& c = GetParam();
    Harness h;
    keep_offline(h, job_for(audio_of(3200), 42, 100));
    c.block(h);
    h.run_probe();
    EXPECT_EQ(h.probes, c.probes_while_blocked);
    EXPECT_TRUE(h.retries.empty());
    EXPECT_EQ(h.waiting_probes(), 1u);

    c.unblock(h);
    h.run_probe();
    EXPECT_EQ(h.retries.size(), 1u);
    EXPECT_EQ(h.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, AutoRetryGate,
    ::testing::Values(GateCase{"signed_out", [](Harness& h) { h.signed_in = false; },
                               [](Harness& h) { h.signed_in = true; }, 0},
                      GateCase{"recording", [](Harness& h) { h.recording = true; },
                               [](Harness& h) { h.recording = false; }, 0},
                      GateCase{"processing", [](Harness& h) { h.processing = 1; },
                               [](Harness& h) { h.processing = 0; }, 0},
                      GateCase{"service_unreachable", [](Harness& h) { h.reachable = false; },
                               [](Harness& h) { h.reachable = true; }, 1}),
    case_name<GateCase>);

TEST(KeptTakes, AnAutomaticRetryThatFailsOfflineIsProbedAgainOnlyOnceItHasEnded)
{
    Harness h;
    keep_offline(h, job_for(audio_of(3200), 42, 100));
    std::vector<std::size_t> probes_during_retry;
    h.result = [&](const RetryRequest&) {
        // A processing that ends meanwhile asks for the next probe; the running retry holds it back.
        h.kept->start_kept_take_retry();
        probes_during_retry.push_back(h.waiting_probes());
        return RetryProcessed{.failure = failure(FailureReason::Offline), .offline = true};
    };
    h.run_probe();
    // No probe was waiting while the retry ran, so the one counted next was scheduled after the
    // retry had ended. A probe allowed in between could send the same take a second time.
    EXPECT_EQ(probes_during_retry, std::vector<std::size_t>{0});
    EXPECT_EQ(h.waiting_probes(), 1u);
    EXPECT_TRUE(h.dialogs.empty());
    EXPECT_EQ(h.finished, 1);

    h.run_probe();
    EXPECT_EQ(h.retries.size(), 2u);
}

// keep_offline has already started one probe, so the two calls below make three requests for a
// single wait. Dismissing empties the slot and aborts the wait, whose entry stays queued but is no
// longer counted.
TEST(KeptTakes, OnlyOneProbeIsScheduledAtATimeAndClearingAbortsIt)
{
    Harness h;
    keep_offline(h, job_for(audio_of(3200), 42, 100));
    h.kept->start_kept_take_retry();
    h.kept->start_kept_take_retry();
    EXPECT_EQ(h.waiting_probes(), 1u);

    h.kept->dismiss_from_tray();
    EXPECT_EQ(h.waiting_probes(), 0u);
    EXPECT_FALSE(h.kept->has_kept_take());
}

TEST(KeptTakes, ATakeKeptOnlyAsFailedOrSignedOutIsNeverProbed)
{
    for (const auto reason : {RetryReason::Failed, RetryReason::SignedOut}) {
        Harness h;
        // The window is open here, so the reason alone has to rule out the probe.
        h.kept->keep_recording_for_retry(audio_of(64), 7, 1000, reason, std::nullopt, kStart + kAutoRetryWindowMs);
        h.kept->start_kept_take_retry();
        EXPECT_EQ(h.waiting_probes(), 0u) << to_string(reason);
    }
}

// ---- the retry's session check ----

struct SessionCase {
    const char* name;
    SessionCheck check;
    RetryReason reason_after;
    bool window_after;
    std::optional<std::string> prompt_title;
    std::optional<std::string> prompt_message;
};
PRINTS_BY_NAME(SessionCase)

class RetrySessionCheck : public ::testing::TestWithParam<SessionCase> {};

// The session is checked before processing starts, so nothing is sent and finish_processing is not
// called. A missing or expired session changes the reason to SignedOut and ends the automatic
// window, which leaves the take to retry_after_sign_in. A check that could not be made says
// nothing about the session, so it changes neither.
TEST_P(RetrySessionCheck, ATakeMetWithoutASessionWaitsForTheSignIn)
{
    const auto& c = GetParam();
    Harness h;
    h.session = c.check;
    const auto audio = audio_of(64);
    h.kept->keep_recording_for_retry(audio, 7, 1000, RetryReason::Offline, std::nullopt, kStart + kAutoRetryWindowMs);
    ov::log::Capture logs;
    // The request holds the same buffer and id as the kept take, so its outcome counts for the one
    // in the slot.
    h.kept->retry_kept_recording({.audio = audio, .take_id = 7});
    h.run_due();

    EXPECT_TRUE(h.retries.empty());
    EXPECT_EQ(h.finished, 0);
    const auto copy = h.slot();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->reason, c.reason_after);
    EXPECT_EQ(copy->auto_retry_until.has_value(), c.window_after);
    EXPECT_EQ(logs.contains(Level::Error, "Retry failed: couldn't check the session [E-AUTH-19]"),
              c.check == SessionCheck::CheckFailed);
    ASSERT_EQ(h.dialogs.size(), c.prompt_title ? 1u : 0u);
    if (c.prompt_title) {
        EXPECT_EQ(h.dialogs[0].title, *c.prompt_title);
        EXPECT_EQ(h.dialogs[0].message, *c.prompt_message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RetrySessionCheck,
    ::testing::Values(SessionCase{"check_failed_changes_nothing", SessionCheck::CheckFailed, RetryReason::Offline, true,
                                  std::nullopt, std::nullopt},
                      SessionCase{"expired", SessionCheck::Expired, RetryReason::SignedOut, false, "Session Expired",
                                  "Please sign in again to retry transcription."},
                      SessionCase{"no_session", SessionCheck::NoSession, RetryReason::SignedOut, false,
                                  "Sign in required", "Please sign in to retry transcription."}),
    case_name<SessionCase>);

// ---- what a retry's result does to the kept take ----

struct ResultCase {
    const char* name;
    RetryProcessed result{};
    // Applied before the retry starts, so the result is judged at this time against the window
    // that began at kStart.
    std::uint64_t clock_advance_ms = 0;
    std::optional<RetryReason> kept_after{};   // none: the slot is empty afterwards
    bool window_after = false;
    bool probe_waiting = false;
    std::optional<std::string> dialog_title{};
    std::optional<std::string> dialog_message{};
    std::vector<std::string> signals{};
    std::optional<std::string> log_line{};
};
PRINTS_BY_NAME(ResultCase)

class RetryResult : public ::testing::TestWithParam<ResultCase> {};

// finish_processing runs once for each result, a cancelled one included, as the processing begun
// for the retry has to be closed. The take starts out as Offline with an open window, so a case
// that expects just that expects no change to it.
TEST_P(RetryResult, DecidesWhatStaysKeptAndAlwaysFinishesProcessing)
{
    const auto& c = GetParam();
    Harness h;
    const auto audio = audio_of(64);
    h.kept->keep_recording_for_retry(audio, 7, 1000, RetryReason::Offline, std::nullopt, kStart + kAutoRetryWindowMs);
    h.clock += c.clock_advance_ms;
    h.result = [&c](const RetryRequest&) { return c.result; };
    ov::log::Capture logs;
    h.kept->retry_kept_recording({.automatic = true, .audio = audio, .take_id = 7});
    h.run_due();

    EXPECT_EQ(h.finished, 1);
    ASSERT_EQ(h.retries.size(), 1u);
    const auto copy = h.slot();
    ASSERT_EQ(copy.has_value(), c.kept_after.has_value());
    if (copy) {
        EXPECT_EQ(copy->reason, *c.kept_after);
        EXPECT_EQ(copy->audio, audio);
        EXPECT_EQ(copy->auto_retry_until.has_value(), c.window_after);
    }
    EXPECT_EQ(h.waiting_probes(), c.probe_waiting ? 1u : 0u);
    ASSERT_EQ(h.dialogs.size(), c.dialog_title ? 1u : 0u);
    if (c.dialog_title) {
        EXPECT_EQ(h.dialogs[0].title, *c.dialog_title);
        EXPECT_EQ(h.dialogs[0].message, *c.dialog_message);
    }
    EXPECT_EQ(h.signals, c.signals);
    if (c.log_line) {
        EXPECT_TRUE(logs.contains(Level::Info, *c.log_line));
    }
}

// Cancelled wins over the failure that comes with it. A Service failure changes the reason to
// Failed and leaves the window time in place, yet no probe waits, since the reason rules it out.
// Going offline again within the window schedules a new probe without a dialog; at
// kAutoRetryWindowMs + 1 it clears the window and asks the user.
INSTANTIATE_TEST_SUITE_P(
    Results, RetryResult,
    ::testing::Values(
        ResultCase{.name = "success_clears", .result = {.succeeded = true}, .log_line = "Retry succeeded"},
        ResultCase{.name = "cancelled_changes_nothing",
                   .result = {.cancelled = true, .failure = failure(FailureReason::Service)},
                   .kept_after = RetryReason::Offline,
                   .window_after = true},
        ResultCase{
            .name = "signed_out_waits_for_the_sign_in",
            .result = {.failure = failure(FailureReason::SignedOut, "Your session expired. Please sign in again.")},
            .kept_after = RetryReason::SignedOut,
            .dialog_title = "Session Expired",
            .dialog_message = "Please sign in again to retry transcription.",
            .signals = kSignInSignals},
        ResultCase{.name = "offline_within_the_window_probes_again_without_notice",
                   .result = {.failure = failure(FailureReason::Offline), .offline = true},
                   .kept_after = RetryReason::Offline,
                   .window_after = true,
                   .probe_waiting = true,
                   .signals = {"indicator hide-processing-ui"}},
        ResultCase{.name = "offline_after_the_window_asks",
                   .result = {.failure = failure(FailureReason::Offline), .offline = true},
                   .clock_advance_ms = kAutoRetryWindowMs + 1,
                   .kept_after = RetryReason::Offline,
                   .dialog_title = "Retry transcription",
                   .dialog_message = "Your recording (1s) couldn't be transcribed due to a connection issue."},
        ResultCase{.name = "retryable_failure_changes_the_reason_and_asks",
                   .result = {.failure = failure(FailureReason::Service)},
                   .kept_after = RetryReason::Failed,
                   .window_after = true,
                   .dialog_title = "Retry transcription",
                   .dialog_message = "Your recording (1s) couldn't be transcribed."},
        ResultCase{.name = "not_retryable_explains_and_leaves_the_take",
                   .result = {.failure = failure(FailureReason::Other, "Backend service temporarily unavailable",
                                                 ov::backend::FailureCause::ServiceUnavailable)},
                   .kept_after = RetryReason::Offline,
                   .window_after = true,
                   .dialog_title = "Service starting up",
                   .dialog_message = "The transcription service is starting up. This may take a moment on the first "
                                     "request. Please try again."},
        ResultCase{.name = "failure_after_the_text_explains_and_leaves_the_take",
                   .result = {.text = "hello", .failure = failure(FailureReason::Command, "The AI command failed")},
                   .kept_after = RetryReason::Offline,
                   .window_after = true,
                   .dialog_title = "Processing error",
                   .dialog_message = "The AI command failed"},
        ResultCase{.name = "no_speech_leaves_the_take_silently",
                   .result = {},
                   .kept_after = RetryReason::Offline,
                   .window_after = true}),
    case_name<ResultCase>);

struct EmptiedCase {
    const char* name;
    RetryProcessed result;
    RetryReason kept_as;
    bool with_target;
};
PRINTS_BY_NAME(EmptiedCase)

class RetryOfTheLastTake : public ::testing::TestWithParam<EmptiedCase> {};

// "Try again" of the failure dialog sends the last take, which was not kept;
// a second failure that can be retried keeps it rather than losing it.
TEST_P(RetryOfTheLastTake, FailingAgainKeepsItWithTheLengthOfItsAudio)
{
    const auto& c = GetParam();
    Harness h;
    auto job = job_for(audio_of(48'000), 42, 1500); // 1.5 s of audio
    // A failure with this reason is not kept, but the take is remembered as the last one, which is
    // where Try again gets its audio from.
    h.kept->apply_keep_rules(job, {.failure = failure(FailureReason::Other, "HTTP 500")});
    ASSERT_FALSE(h.kept->has_kept_take());
    h.kept->describe_failure(failure(FailureReason::Other, "HTTP 500"));
    // One answer, for the failure dialog. A dialog that follows the second failure finds the queue
    // empty and counts as not shown, so the take kept by then is not dismissed.
    h.answers = {kFirstButton};
    h.result = [&](const RetryRequest&) {
        auto processed = c.result;
        // The case table holds results without a job, so the job of this test is added to a copy.
        processed.job = job;
        return processed;
    };
    h.run_due();

    ASSERT_EQ(h.retries.size(), 1u);
    EXPECT_EQ(h.retries[0].audio, job.pcm);
    EXPECT_EQ(h.retries[0].take_id, 42u);
    EXPECT_EQ(h.pauses, std::vector{1000ms});
    EXPECT_EQ(h.finished, 1);
    const auto copy = h.slot();
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->reason, c.kept_as);
    EXPECT_EQ(copy->audio, job.pcm);
    EXPECT_EQ(copy->duration_ms, 1500u);
    EXPECT_EQ(copy->target, c.with_target ? std::optional(snapshot_of(job)) : std::nullopt);
    // Even when offline, a retry the user asked for opens no automatic window, and no target is
    // kept for it. A sign-out does keep the target, for the retry after signing in.
    EXPECT_FALSE(copy->auto_retry_until.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RetryOfTheLastTake,
    ::testing::Values(EmptiedCase{"service", {.failure = failure(FailureReason::Service)}, RetryReason::Failed, false},
                      EmptiedCase{"offline", {.failure = failure(FailureReason::Offline), .offline = true},
                                  RetryReason::Offline, false},
                      EmptiedCase{"signed_out", {.failure = failure(FailureReason::SignedOut, "expired")},
                                  RetryReason::SignedOut, true}),
    case_name<EmptiedCase>);

TEST(KeptTakes, ARetryLeavesATakeKeptWhileItRanAlone)
{
    // Results that act on the slot in the tests above, by clearing it, changing its reason or
    // probing for it again. None may do so here, where the slot holds another take by the time the
    // retry ends.
    const std::vector<std::pair<const char*, RetryProcessed>> results = {
        {"success", {.succeeded = true}},
        {"service", {.failure = failure(FailureReason::Service)}},
        {"offline", {.failure = failure(FailureReason::Offline), .offline = true}},
        {"signed_out", {.failure = failure(FailureReason::SignedOut, "expired")}},
    };
    for (const auto& entry : results) {
        SCOPED_TRACE(entry.first);
        const RetryProcessed& result = entry.second;
        Harness h;
        h.kept->keep_recording_for_retry(audio_of(64), 1, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
        // The request is made from the slot at this moment and run later, which is why take 1 is
        // sent although take 2 is in the slot by then.
        h.kept->retry_from_tray();
        const auto newer = audio_of(64);
        h.kept->keep_recording_for_retry(newer, 2, 1000, RetryReason::Failed, std::nullopt, std::nullopt);
        h.result = [&](const RetryRequest&) { return result; };
        h.answers = {kSecondButton};   // a sign-in prompt, if one comes, is cancelled
        h.run_due();

        ASSERT_EQ(h.retries.size(), 1u);
        EXPECT_EQ(h.retries[0].take_id, 1u);
        const auto copy = h.slot();
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->audio, newer);
        EXPECT_EQ(copy->reason, RetryReason::Failed);
    }
}

// ---- the failure dialog ----

struct FailureDialogCase {
    const char* name;
    FailureReason reason;
    const char* failure_message;
    std::string title;
    std::string message;
    // A case that leaves the cause out gets the failure's own message as the dialog text.
    ov::backend::FailureCause cause = ov::backend::FailureCause::Other;
};
PRINTS_BY_NAME(FailureDialogCase)

class FailureDialog : public ::testing::TestWithParam<FailureDialogCase> {};

// No take has failed in this Harness, and the dialog still offers Try again; what the button does
// in that state is checked in the next test. The unset detail shows that this dialog, unlike the
// retry notice, has no second text.
TEST_P(FailureDialog, ExplainsTheFailureAndOffersToTryAgain)
{
    const auto& c = GetParam();
    Harness h;
    h.kept->describe_failure(failure(c.reason, c.failure_message, c.cause));
    EXPECT_TRUE(h.dialogs.empty());
    h.run_due();
    ASSERT_EQ(h.dialogs.size(), 1u);
    EXPECT_EQ(h.dialogs[0].kind, DialogKind::Error);
    EXPECT_EQ(h.dialogs[0].title, c.title);
    EXPECT_EQ(h.dialogs[0].message, c.message);
    EXPECT_FALSE(h.dialogs[0].detail.has_value());
    EXPECT_EQ(h.dialogs[0].buttons, (std::vector<std::string>{"Try again", "Cancel"}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FailureDialog,
    ::testing::Values(
        FailureDialogCase{"starting_up", FailureReason::Other,
                          "Backend service temporarily unavailable. Connection failed", "Service starting up",
                          "The transcription service is starting up. This may take a moment on the first request. "
                          "Please try again.",
                          ov::backend::FailureCause::ServiceUnavailable},
        FailureDialogCase{"connection", FailureReason::Other, "Connection failed", "Connection error",
                          "Unable to connect to the transcription service. Please check your internet connection and "
                          "try again.",
                          ov::backend::FailureCause::ConnectionFailed},
        FailureDialogCase{"other_text_as_it_is", FailureReason::Command, "connection failed", "Processing error",
                          "connection failed"},
        // The service's own words choose nothing: only our request code knows a cause.
        FailureDialogCase{"service_words_as_they_are", FailureReason::Other,
                          "Backend service temporarily unavailable. Connection failed", "Processing error",
                          "Backend service temporarily unavailable. Connection failed"}),
    case_name<FailureDialogCase>);

// Try again needs a last take that failed: with none, or once take_succeeded has been called, the
// button sends nothing. The Other failure leaves the slot empty, so a retry seen here cannot come
// from a kept take.
TEST(KeptTakes, TryAgainRetriesOnlyALastTakeThatDidNotSucceed)
{
    struct Case {
        const char* name;
        bool failed_take;
        bool then_succeeded;
        std::size_t answer;
        std::size_t retries;
    };
    for (const auto& c : {Case{"try_again", true, false, kFirstButton, 1}, Case{"cancel", true, false, kSecondButton, 0},
                          Case{"no_failed_take", false, false, kFirstButton, 0},
                          Case{"a_later_take_succeeded", true, true, kFirstButton, 0}}) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.failed_take)
            h.kept->apply_keep_rules(job_for(audio_of(64), 42, 100), {.failure = failure(FailureReason::Other, "x")});
        if (c.then_succeeded)
            h.kept->take_succeeded();
        h.kept->describe_failure(failure(FailureReason::Other, "x"));
        h.answers = {c.answer};
        h.run_due();
        EXPECT_EQ(h.retries.size(), c.retries);
        // finish_processing belongs to a started retry, so it must not run when the button had
        // nothing to send.
        EXPECT_EQ(h.finished, static_cast<int>(c.retries));
    }
}

// Nobody answers a dialog while the user is away: each of ours waiting on a
// background task of its own held a worker of the blocking pool, and 64
// unanswered ones stalled every blocking job of the program.
TEST(KeptTakes, DialogsWaitForTheirAnswersInTurnOnOneBackgroundTask)
{
    Harness h;
    const auto due_tasks = [&] {
        return std::ranges::count_if(h.pending, [](const Harness::Pending& p) { return p.delay.count() == 0; });
    };
    // Each take replaces the one before in the slot, but its notice stays queued, so three notices
    // wait while take 3 is kept. The first two are about takes that are gone, and dismissing them
    // must leave take 3 in place.
    for (std::uint64_t take = 1; take <= 3; ++take)
        h.kept->apply_keep_rules(job_for(audio_of(64), take, 2000), {.failure = failure(FailureReason::Service)});
    h.kept->describe_failure(failure(FailureReason::Other, "HTTP 500"));
    h.kept->emit_auth_required("Sign in required", "Please sign in to retry transcription.");
    EXPECT_EQ(due_tasks(), 1);

    // Each answer leads to the next dialog; a notice that is dismissed drops only its own take.
    h.answers = {kSecondButton, kSecondButton, kSecondButton, kSecondButton, kSecondButton};
    // One call shows all five dialogs in the order they were asked for. The last two are
    // cancelled, so no retry starts.
    h.run_due();
    std::vector<std::string> shown;
    for (const auto& dialog : h.dialogs)
        shown.push_back(dialog.title);
    EXPECT_EQ(shown, (std::vector<std::string>{"Retry transcription", "Retry transcription", "Retry transcription",
                                               "Processing error", "Sign in required"}));
    EXPECT_EQ(h.slot().has_value(), false) << "the last notice was about the kept take";
    EXPECT_EQ(due_tasks(), 0);

    // The next dialog starts a task again.
    h.kept->describe_failure(failure(FailureReason::Other, "HTTP 500"));
    EXPECT_EQ(due_tasks(), 1);
}

// ---- the tray and the sign-in ----

TEST(KeptTakes, TheTraysRetryWaitsForTheFocusAndInsertsWhereItIs)
{
    Harness h;
    const auto job = job_for(audio_of(64), 42, 100);
    keep_offline(h, job);
    // The kept take carries a target here, as offline takes do, but a retry from the tray leaves
    // it out of the request, and the text goes to the window that has the focus after the 1 s
    // pause.
    h.kept->retry_from_tray();
    EXPECT_TRUE(h.retries.empty());   // a background task
    h.run_due();
    ASSERT_EQ(h.retries.size(), 1u);
    EXPECT_FALSE(h.retries[0].automatic);
    EXPECT_FALSE(h.retries[0].target.has_value());
    EXPECT_EQ(h.retries[0].audio, job.pcm);
    EXPECT_EQ(h.pauses, std::vector{1000ms});
    EXPECT_FALSE(h.kept->has_kept_take());
}

TEST(KeptTakes, TheTraysRetryWithoutAKeptTakeDoesNothing)
{
    Harness h;
    h.kept->retry_from_tray();
    h.run_due();
    EXPECT_TRUE(h.retries.empty());
    // run_due has already removed tasks without a delay, so this shows that nothing delayed, such
    // as a probe, was left behind.
    EXPECT_TRUE(h.pending.empty());
}

struct SignInCase {
    const char* name;
    RetryReason reason;
    bool recording;
    std::uint64_t processing;
    bool retried;
};
PRINTS_BY_NAME(SignInCase)

class SignInRetry : public ::testing::TestWithParam<SignInCase> {};

// Three conditions must hold together: the take was kept as SignedOut, nothing records and
// processing_count is 0. Such a retry starts without a click on the take, so it is marked
// automatic, uses the target kept with it and does not pause.
TEST_P(SignInRetry, RetriesATakeKeptSignedOutIntoItsOwnTargetWhenIdle)
{
    const auto& c = GetParam();
    Harness h;
    const auto job = job_for(audio_of(64), 42, 100);
    h.kept->keep_recording_for_retry(job.pcm, 42, 100, c.reason, snapshot_of(job), std::nullopt);
    h.recording = c.recording;
    h.processing = c.processing;
    h.kept->retry_after_sign_in();
    h.run_due();

    ASSERT_EQ(h.retries.size(), c.retried ? 1u : 0u);
    if (c.retried) {
        EXPECT_TRUE(h.retries[0].automatic);
        EXPECT_EQ(h.retries[0].target, snapshot_of(job));
        EXPECT_TRUE(h.pauses.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, SignInRetry,
                         ::testing::Values(SignInCase{"idle", RetryReason::SignedOut, false, 0, true},
                                           SignInCase{"kept_offline", RetryReason::Offline, false, 0, false},
                                           SignInCase{"kept_failed", RetryReason::Failed, false, 0, false},
                                           SignInCase{"recording", RetryReason::SignedOut, true, 0, false},
                                           SignInCase{"processing", RetryReason::SignedOut, false, 1, false}),
                         case_name<SignInCase>);

TEST(KeptTakes, TasksEndQuietlyOnceTheKeptTakesAreGone)
{
    Harness h;
    keep_offline(h, job_for(audio_of(64), 42, 100));
    h.kept->notify_recording_kept();
    // Drops the Harness's reference while a probe and a notice are still queued. The queued work
    // must neither own the object nor use it unchecked: an owning reference would let the notice
    // appear, and a bare pointer would dangle.
    h.kept.reset();
    // The work is called directly, past the delay and the abort flag, so the 2 s probe runs too.
    // It must not schedule anything, as a push into pending would invalidate this loop's
    // iterators.
    for (auto& p : h.pending)
        p.work();
    EXPECT_TRUE(h.dialogs.empty());
    EXPECT_EQ(h.probes, 0);
}

TEST(KeptTakes, DefaultsRunNothingAndLoseNothing)
{
    // With no services given, the calls below go through the defaults, so those have to be
    // callable. The take kept after the Service failure must still be there once a probe and a
    // tray retry have been asked for.
    auto kept = KeptTakes::create({});
    kept->apply_keep_rules(job_for(audio_of(64), 42, 100), {.failure = failure(FailureReason::Service)});
    kept->start_kept_take_retry();
    kept->retry_from_tray();
    EXPECT_TRUE(kept->has_kept_take());
}

} // namespace
} // namespace ov::app::recording
