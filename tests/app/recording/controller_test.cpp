#include "app/recording/controller.hpp"
#include "app/recording/processing/transcription_processor.hpp"
#include "app/recording/take_pipeline.hpp"

#include "fake_ports.hpp"

#include "signed_in_service.hpp"

#include "core/log/log.hpp"
#include "audio/capture_state.hpp"
#include "audio/input_changes.hpp"
#include "core/recording/take.hpp"

#include "support/event_log.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/speech.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <span>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Answers every take with its script and remembers what it was given.
class ScriptedProcessor final : public TakeProcessor {
public:
    TakeOutcome result{.succeeded = true};
    std::atomic<int> throws{0}; // takes whose processing throws, from the next on

    TakeOutcome process(const TakeJob& job) override
    {
        if (throws > 0) {
            --throws;
            throw std::runtime_error("processing broke");
        }
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        return result;
    }
    std::vector<TakeJob> jobs() const
    {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<TakeJob> jobs_;
};

// A controller over the rig's PulseAudio, with a clock the test sets.
class ControllerTest : public ::testing::Test {
protected:
    ov::test::DesktopRig rig{{.audio = true}};
    ov::test::ScopedEnv env{rig.environment()};
    ov::test::TempDir dir;
    std::shared_ptr<ov::audio::HostSlot> slot = std::make_shared<ov::audio::HostSlot>();
    std::shared_ptr<ScriptedProcessor> processor = std::make_shared<ScriptedProcessor>();
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    std::atomic<std::uint64_t> clock{1'000'000};
    std::atomic<bool> signed_in{true};
    std::function<void()> on_refresh = [] {};
    mutable std::mutex mutex;
    ov::test::EventLog events;
    std::vector<std::pair<std::string, std::string>> notifications;
    ov::log::Capture logs;
    // Last, so it goes first: its end waits for the background stops that use this fixture.
    std::shared_ptr<RecordingController> controller;

    RecordingContext context()
    {
        return {
            .settings = settings,
            .processor = processor,
            .audio_host = [slot = slot] { return slot->host(); },
            .recordings_folder = dir.path() / "recordings",
            .wall_clock = [this] { return clock.load(); },
            .silent_report = [] { return std::string("; default source virtual_mic"); },
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& session) {
                session.fresh = [this](std::uint64_t) {
                    on_refresh();
                    return FreshSession(std::nullopt);
                };
                session.token = [this] { return signed_in.load(); };
            }),
            .notices = testing::make<testing::FakeNotices>([this](testing::FakeNotices& notices) {
                notices.on_emit = [this](std::string_view name, Json payload) { events.add(name, std::move(payload)); };
                notices.on_notify = [this](const std::string& title, const std::string& body) {
                    std::lock_guard lock(mutex);
                    notifications.emplace_back(title, body);
                };
            }),
        };
    }

    void SetUp() override { controller = RecordingController::create(context()); }

    void rebuild(const std::function<void(RecordingContext&)>& change)
    {
        auto c = context();
        change(c);
        controller = RecordingController::create(std::move(c));
    }

    bool stopped_with(std::string_view outcome) const
    {
        return ov::test::wait_until([&] {
            auto found = named("recording-stopped");
            return !found.empty() && found.back().payload["outcome"] == outcome;
        });
    }

    void set_hooks(std::vector<ov::core::Hook> hooks)
    {
        settings->update([&](ov::core::UserConfig& user, auto&) { user.hooks.hooks = hooks; },
                         ov::core::SaveMode::ChangeOnly);
    }


    std::vector<ov::test::RecordedEvent> named(std::string_view name) const { return events.named(name); }

    bool audio_arrived(std::size_t bytes)
    {
        auto& shared = *controller->capture().shared;
        return ov::test::wait_until([&] {
            std::lock_guard lock(shared.pipeline_mutex);
            return shared.pipeline.take_buffer().size() >= bytes;
        });
    }
};

TEST_F(ControllerTest, AStartedAndStoppedTakeReachesProcessingAndLands)
{
    ASSERT_TRUE(controller->begin_recording());
    EXPECT_EQ(named("recording-started").size(), 1u);
    EXPECT_TRUE(controller->is_recording());
    ASSERT_TRUE(audio_arrived(6'400));

    EXPECT_TRUE(controller->end_recording());
    EXPECT_FALSE(controller->is_recording());
    const auto stopped = named("recording-stopped");
    ASSERT_EQ(stopped.size(), 1u);
    ASSERT_EQ(stopped[0].payload.size(), 2u);
    EXPECT_EQ(stopped[0].payload.begin().key(), "totalTime");
    EXPECT_TRUE(stopped[0].payload["totalTime"].is_number());
    EXPECT_EQ(stopped[0].payload["outcome"], "landed");
    EXPECT_FALSE(named("stop-audio-recording").empty());

    const auto jobs = processor->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(jobs[0].pcm);
    EXPECT_GE(jobs[0].pcm->size(), 6'400u);
    EXPECT_EQ(jobs[0].take->duration_ms, ov::core::recording::pcm_duration_ms(jobs[0].pcm->size()));
    EXPECT_EQ(jobs[0].take->mic_name, "Virtual-microphone");
    EXPECT_EQ(jobs[0].take->stopped_at_ms, clock.load());

    // Nothing is recording any more: a second stop changes nothing.
    EXPECT_FALSE(controller->end_recording());
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "No recording in progress, ignoring stop request"));
    EXPECT_EQ(named("recording-stopped").size(), 1u);
}

// Each background job of a take failing by a throw, behind the seam it runs
// through: the take still ends, and the next one is dictated as usual.
TEST_F(ControllerTest, AJobThatThrowsEndsItsTakeAndTheNextTakeIsDictated)
{
    std::atomic<int> host_throws{0}, report_throws{0};
    rebuild([&](RecordingContext& c) {
        c.audio_host = [&, slot = slot]() -> std::shared_ptr<ov::audio::AudioHost> {
            if (host_throws > 0) {
                --host_throws;
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            return slot->host();
        };
        // The rig's microphone is silent, so every drain asks for the report.
        c.silent_report = [&] {
            if (report_throws > 0) {
                --report_throws;
                throw std::bad_alloc();
            }
            return std::string();
        };
    });
    auto dictate = [&] {
        if (!controller->begin_recording())
            return false;
        if (!audio_arrived(640))
            return false;
        controller->end_recording();
        return !controller->is_processing_previous() && !controller->is_recording();
    };

    {
        SCOPED_TRACE("the audio start");
        host_throws = 1;
        EXPECT_FALSE(controller->begin_recording());
        EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Recording failed to start: other [E-AUD-02]"));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{
                                         {"Recording error", "Audio start did not finish"}}));
        }
        EXPECT_FALSE(controller->is_recording_starting());
        const auto before = processor->jobs().size();
        EXPECT_TRUE(dictate());
        EXPECT_EQ(processor->jobs().size(), before + 1);
    }
    {
        SCOPED_TRACE("the drain");
        report_throws = 1;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        controller->end_recording();
        const auto jobs = processor->jobs();
        ASSERT_FALSE(jobs.empty());
        EXPECT_FALSE(jobs.back().pcm) << "a failed drain counts as no audio";
        EXPECT_EQ(std::ranges::count(jobs.back().take->issue_codes, "E-AUD-08"), 1);
        EXPECT_FALSE(controller->is_processing_previous());
        EXPECT_TRUE(dictate());
        EXPECT_TRUE(processor->jobs().back().pcm);
    }
    {
        SCOPED_TRACE("processing");
        processor->throws = 1;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        EXPECT_FALSE(controller->end_recording());
        EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Processing the take failed (processing broke) [E-TRX-03]"));
        EXPECT_EQ(named("recording-stopped").back().payload["outcome"], "failed");
        EXPECT_FALSE(controller->is_processing_previous());
        const auto before = processor->jobs().size();
        EXPECT_TRUE(dictate());
        EXPECT_EQ(processor->jobs().size(), before + 1);
    }
}

// Processing that waits for the take's saved recording, as insertion and the
// kept takes do; the slot it waits on is left for the test.
class SaveWaitingProcessor final : public TakeProcessor {
public:
    TakeOutcome process(const TakeJob& job) override
    {
        {
            std::lock_guard lock(mutex);
            saved = job.saved_audio;
        }
        job.saved_audio->wait();
        ++processed;
        return {.succeeded = true};
    }
    std::mutex mutex;
    std::shared_ptr<SavedAudioSlot> saved;
    std::atomic<int> processed{0};
};

// A save to the history that throws ends empty: the processing that waits for
// it goes on, and the next take is dictated and saved as usual.
TEST_F(ControllerTest, ASaveThatThrowsLeavesTheTakeWithoutAFileAndTheNextTakeIsDictated)
{
    auto waiting = std::make_shared<SaveWaitingProcessor>();
    std::atomic<int> write_throws{1};
    rebuild([&](RecordingContext& c) {
        c.processor = waiting;
        c.write_recording = [&](const std::filesystem::path& folder, std::string_view id,
                                std::span<const std::uint8_t> pcm) {
            if (write_throws > 0) {
                --write_throws;
                throw std::bad_alloc();
            }
            return ov::core::audio::write_saved_recording(folder, id, pcm);
        };
    });
    settings->update([](ov::core::UserConfig& user, auto&) { user.saveRecordingsLocally = true; },
                     ov::core::SaveMode::ChangeOnly);
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws ? "the save throws" : "the next take");
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        auto stop = std::async(std::launch::async, [&] { return controller->end_recording(); });
        const bool ended = ov::test::wait_until([&] { return stop.wait_for(0s) == std::future_status::ready; });
        if (!ended) {
            // Let the waiting take go, so that the test can end.
            std::lock_guard lock(waiting->mutex);
            waiting->saved->finish_save({});
        }
        ASSERT_TRUE(ended) << "processing waits for a save that never ends";
        EXPECT_TRUE(stop.get());
        EXPECT_FALSE(controller->is_processing_previous());
        std::lock_guard lock(waiting->mutex);
        EXPECT_EQ(waiting->saved->wait().audio_file.has_value(), !throws);
    }
    EXPECT_EQ(waiting->processed, 2);
    EXPECT_TRUE(
        logs.contains(ov::log::Level::Warn, "Couldn't save the recording to history: std::bad_alloc [E-AUD-07]"));
}

TEST_F(ControllerTest, ATakeStoppedAtTheTimeLimitIsCappedAndOneMillisecondEarlierIsNot)
{
    for (auto [length, capped] : {std::pair<std::uint64_t, bool>{300'000, true}, {299'999, false}}) {
        clock = 1'000'000;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        clock = 1'000'000 + length;
        controller->end_recording();
        const auto& codes = processor->jobs().back().take->issue_codes;
        EXPECT_EQ(std::ranges::count(codes, "capped"), capped ? 1 : 0) << length;
    }
}

TEST_F(ControllerTest, ASilentTakeIsDiagnosedAndCarriesItsLevelText)
{
    // Nothing plays into the rig's microphone, so the take is digital silence.
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(audio_arrived(3'200));
    controller->end_recording();
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Take was silent (raw peak 0.000000, i16 as f32 via PulseAudio; "
                                                    "default source virtual_mic) [E-AUD-14]"));
    const auto jobs = processor->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].silent);
    EXPECT_EQ(jobs[0].take->level_text, "level low (avg 0.000 peak 0.000 clipped 0.0%)");
}

TEST_F(ControllerTest, ASignedOutUserGetsTheSignInPromptAndNoRecording)
{
    signed_in = false;
    EXPECT_FALSE(controller->begin_recording());
    EXPECT_TRUE(named("recording-started").empty());
    const auto prompt = named("auth-required");
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_EQ(prompt[0].payload["title"], "Sign in required");
    EXPECT_EQ(prompt[0].payload["message"], "Please sign in to use voice recording.");
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Recording blocked: user not authenticated"));
    // The microphone opened before the check is closed again.
    EXPECT_FALSE(ov::audio::capture_stream_present(controller->capture()));
    EXPECT_FALSE(controller->is_recording_starting());
}

TEST_F(ControllerTest, ACancelDuringTheStartIsReportedOnce)
{
    on_refresh = [this] { controller->cancel_recording_or_processing("the cancel hotkey"); };
    EXPECT_FALSE(controller->begin_recording());
    EXPECT_TRUE(named("recording-started").empty());
    const auto stopped = named("recording-stopped");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].payload, (Json{{"outcome", "cancelled"}}));
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Recording cancelled by the cancel hotkey during startup"));
    EXPECT_FALSE(controller->is_recording());
    EXPECT_TRUE(processor->jobs().empty());

    // The next start is not affected.
    on_refresh = [] {};
    EXPECT_TRUE(controller->begin_recording());
}

TEST_F(ControllerTest, AtQuitTheActiveTakeIsDiscarded)
{
    ASSERT_TRUE(controller->begin_recording());
    controller->on_quit();
    EXPECT_FALSE(controller->is_recording());
    EXPECT_FALSE(controller->is_processing_previous());
    EXPECT_EQ(named("recording-stopped").back().payload, (Json{{"outcome", "cancelled"}}));
    EXPECT_TRUE(processor->jobs().empty());
}

TEST_F(ControllerTest, CancelAndForceStopDiscardTheTakeAndDoNothingWhenIdle)
{
    controller->cancel_recording_or_processing("the indicator's cancel button");
    controller->on_force_stop_recording();
    EXPECT_TRUE(named("recording-stopped").empty());

    ASSERT_TRUE(controller->begin_recording());
    controller->cancel_recording_or_processing("the indicator's cancel button");
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Recording cancelled by the indicator's cancel button during recording"));
    ASSERT_TRUE(controller->begin_recording());
    controller->on_force_stop_recording();
    const auto stopped = named("recording-stopped");
    ASSERT_EQ(stopped.size(), 2u);
    for (const auto& e : stopped)
        EXPECT_EQ(e.payload, (Json{{"outcome", "cancelled"}}));
    EXPECT_TRUE(processor->jobs().empty());
    EXPECT_FALSE(controller->end_recording());
}

TEST_F(ControllerTest, AFailedProcessingOfSpeechlessAudioReportsTheFailureClass)
{
    processor->result = {.failure = ov::backend::ProcessingFailure{.reason = ov::backend::FailureReason::Other,
                                                                   .message = "gone",
                                                                   .kind = ov::backend::FailureKind::Network}};
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(audio_arrived(640));
    EXPECT_FALSE(controller->end_recording());
    EXPECT_EQ(named("recording-stopped").back().payload["outcome"], "unreachable");
}

TEST_F(ControllerTest, WhatProcessingMadeOfATakeDecidesItsAftercare)
{
    using ov::backend::FailureReason;
    struct Case {
        const char* name;
        TakeOutcome outcome;
        bool kept_after;   // what the keep rules leave behind
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"transcribed", {.text = "hi", .succeeded = true}, false, {"succeeded", "idle"}},
        {"kept offline", {.failure = ov::backend::ProcessingFailure{.reason = FailureReason::Offline}, .offline = true},
         true, {"keep", "idle"}},
        {"failed for good",
         {.failure = ov::backend::ProcessingFailure{.reason = FailureReason::Other, .message = "HTTP 500"}}, false,
         {"keep", "dialog HTTP 500", "idle"}},
        {"a command failed after its transcript",
         {.text = "reply: yes", .failure = ov::backend::ProcessingFailure{.reason = FailureReason::Command,
                                                                            .message = "busy"}},
         false, {"keep", "dialog busy", "idle"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> calls;
        std::mutex calls_mutex;
        const auto note = [&](std::string call) {
            std::lock_guard lock(calls_mutex);
            calls.push_back(std::move(call));
        };
        rebuild([&](RecordingContext& context) {
            context.kept_takes = testing::make<testing::FakeKeptTakes>([&](testing::FakeKeptTakes& kept) {
                kept.keep = [&](const TakeJob& job, const TakeOutcome&) {
                    EXPECT_TRUE(job.pcm && !job.pcm->empty()) << "only a take with audio is kept";
                    EXPECT_EQ(job.take_id, job.started_at_ms);
                    note("keep");
                };
                kept.succeeded = [&] { note("succeeded"); };
                kept.retryable = [&] { return c.kept_after; };
                kept.describe = [&](const ov::backend::ProcessingFailure& failure) {
                    note("dialog " + failure.message.value_or(""));
                };
            });
            context.tracker->set_idle_listener([&] { note("idle"); });
        });
        processor->result = c.outcome;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        EXPECT_EQ(controller->end_recording(), c.outcome.succeeded);
        std::lock_guard lock(calls_mutex);
        EXPECT_EQ(calls, c.expected);
    }
}

// A take lands only when its text went in (or first-run capture held it back on
// purpose); one whose transcript did not go in is done with all the same.
TEST_F(ControllerTest, OnlyATakeWhoseTextWentInLands)
{
    const struct {
        const char* name;
        TakeOutcome outcome;
        const char* stopped;
    } cases[] = {
        {"inserted", {.text = "hi", .succeeded = true}, "landed"},
        // The rig's microphone gives silence, so a take that did not land ends
        // by the class of the last failure: none, so "silent".
        {"nothing went in", {.text = "hi", .succeeded = true, .nothing_inserted = true}, "silent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int done_with = 0;
        rebuild([&](RecordingContext& context) {
            context.kept_takes = testing::make<testing::FakeKeptTakes>(
                [&](testing::FakeKeptTakes& kept) { kept.succeeded = [&] { ++done_with; }; });
        });
        processor->result = c.outcome;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        EXPECT_TRUE(controller->end_recording());
        EXPECT_EQ(named("recording-stopped").back().payload["outcome"], c.stopped);
        EXPECT_EQ(done_with, 1) << "a transcribed take leaves nothing to keep";
    }
}

TEST_F(ControllerTest, TheStopTellsWhatTheTakesOutcomeLeavesToTell)
{
    const auto no_speech = ov::backend::failure_outcome_for(ov::backend::FailureKind::NoSpeech);
    const InsertFailure refused{.kind = InsertFailure::Kind::Detailed, .message = "Nope"};
    using Told = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* name;
        TakeOutcome outcome;
        Told told;
    } cases[] = {
        {"inserted", {.text = "hi", .succeeded = true}, {}},
        {"no transcript", {.no_transcript = no_speech}, {{"Orvane: " + no_speech.title, no_speech.text}}},
        {"not inserted",
         {.text = "hi", .succeeded = true, .nothing_inserted = true, .not_inserted = NotInserted{.failure = refused}},
         {{"Orvane: Text insertion failed", "Nope"}}},
        {"window not back",
         {.text = "hi",
          .succeeded = true,
          .nothing_inserted = true,
          .not_inserted = NotInserted{.failure = refused, .window_not_back = true}},
         {{"Orvane: Text insertion failed", "Nope"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            notifications.clear();
        }
        processor->result = c.outcome;
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        controller->end_recording();
        std::lock_guard lock(mutex);
        EXPECT_EQ(notifications, c.told);
    }
}

TEST_F(ControllerTest, TheTakeIsSavedOnlyWhenSavingIsOnAndHistoryIsNotDisabled)
{
    struct Case {
        bool save, history_disabled, saved;
    };
    for (const auto c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
        settings->update(
            [&](ov::core::UserConfig& user, auto&) {
                user.saveRecordingsLocally = c.save;
                user.disableLocalTranscriptionHistory = c.history_disabled;
            },
            ov::core::SaveMode::ChangeOnly);
        ASSERT_TRUE(controller->begin_recording());
        ASSERT_TRUE(audio_arrived(640));
        controller->end_recording();
        const auto saved = processor->jobs().back().saved_audio->wait();
        ASSERT_EQ(saved.audio_file.has_value(), c.saved) << c.save << c.history_disabled;
        if (c.saved) {
            const auto file = dir.path() / "recordings" / (*saved.audio_file + ".wav");
            EXPECT_EQ(std::filesystem::file_size(file), 44 + processor->jobs().back().pcm->size());
            EXPECT_TRUE(saved.low_volume);   // the rig's microphone is silent
        }
    }
}

// Holds each take until the test lets it go, or until the take is cancelled.
class HeldProcessor final : public TakeProcessor {
public:
    std::atomic<int> waiting{0};
    TakeOutcome process(const TakeJob& job) override
    {
        ++waiting;
        std::mutex m;
        std::condition_variable cv;
        auto registration = job.slot.source.token().on_cancel([&] {
            std::lock_guard lock(m);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return job.slot.is_cancelled(); });
        return {.failure = ov::backend::ProcessingFailure{.reason = ov::backend::FailureReason::Other,
                                                          .message = "cancelled"}};
    }
};

TEST_F(ControllerTest, ACancelDuringProcessingStopsItOnceAndNothingIsKept)
{
    auto held = std::make_shared<HeldProcessor>();
    std::vector<bool> hotkey;
    rebuild([&](RecordingContext& c) {
        c.processor = held;
        c.tracker = std::make_shared<TakeTracker>(
            std::make_shared<IndicatorPort>(), testing::make<testing::FakeHotkeys>([&](testing::FakeHotkeys& hotkeys) {
                hotkeys.on_arm = [&](bool armed) { hotkey.push_back(armed); };
            }));
    });
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(audio_arrived(640));
    auto stop = std::async(std::launch::async, [&] { return controller->end_recording(); });
    ASSERT_TRUE(ov::test::wait_until([&] { return held->waiting == 1; }));
    EXPECT_TRUE(controller->is_processing_previous());

    controller->cancel_recording_or_processing("the cancel hotkey");
    controller->cancel_recording_or_processing("the cancel hotkey");
    EXPECT_FALSE(stop.get());
    std::size_t lines = 0;
    for (const auto& r : logs.records())
        lines += r.message == "Processing cancelled by the cancel hotkey";
    EXPECT_EQ(lines, 1u);
    // Silent audio that was cancelled reports the cancel.
    EXPECT_EQ(named("recording-stopped").back().payload["outcome"], "cancelled");
    EXPECT_FALSE(controller->is_processing_previous());
    EXPECT_EQ(hotkey, (std::vector<bool>{true, false}));
}

// Counts what the live upload is given.
class CountingSink final : public LiveUploadSink {
public:
    std::atomic<int> begun{0}, uploads{0}, aborted{0}, frames{0}, bad_frames{0};
    void begin_take() override { ++begun; }
    void start_upload() override { ++uploads; }
    void push(const std::optional<std::vector<std::uint8_t>>& chunk) override
    {
        ++frames;
        bad_frames += chunk && chunk->size() != 640;
    }
    void abort() override { ++aborted; }
};

TEST_F(ControllerTest, TheLiveUploadGetsTheTakesFramesAndIsDroppedOnCancel)
{
    auto sink = std::make_shared<CountingSink>();
    rebuild([&](RecordingContext& c) { c.live_upload = sink; });
    // Speech, so the pause gate lets the frames through.
    const auto speech = dir.path() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight nine ten", speech);
    ASSERT_TRUE(controller->begin_recording());
    auto playing = rig.audio().play_into_microphone(speech);
    EXPECT_EQ(sink->begun, 1);
    EXPECT_EQ(sink->uploads, 1);
    ASSERT_TRUE(ov::test::wait_until([&] { return sink->frames >= 5; }));
    EXPECT_EQ(sink->bad_frames, 0);
    controller->cancel_recording_or_processing("the cancel hotkey");
    EXPECT_EQ(sink->aborted, 1);
    // The next take starts the upload afresh.
    ASSERT_TRUE(controller->begin_recording());
    EXPECT_EQ(sink->begun, 2);
    EXPECT_EQ(sink->uploads, 2);
    controller->end_recording();
    EXPECT_EQ(sink->aborted, 1);
}

// One display level per 50 ms of the take (800 samples at 16 kHz) reaches the main
// page's waveforms, and the stop's resting level after them.
TEST_F(ControllerTest, EveryLevelOfTheTakeAlsoReachesTheMainPage)
{
    std::mutex levels_mutex;
    std::vector<double> levels;
    rebuild([&](RecordingContext& c) {
        c.notices = testing::make<testing::FakeNotices>([&](testing::FakeNotices& notices) {
            notices.on_emit = [this](std::string_view name, Json payload) { events.add(name, std::move(payload)); };
            notices.on_level = [&](double level) {
                std::lock_guard lock(levels_mutex);
                levels.push_back(level);
            };
        });
    });
    const auto speech = dir.path() / "speech.wav";
    ov::test::make_speech_wav("one two three four", speech);
    ASSERT_TRUE(controller->begin_recording());
    auto playing = rig.audio().play_into_microphone(speech);
    ASSERT_TRUE(ov::test::wait_until([&] { return !playing.running(); }, 30s));
    ASSERT_TRUE(controller->end_recording());
    const auto jobs = processor->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::size_t expected = jobs[0].pcm->size() / 2 / 800 + 1;
    auto taken = [&] {
        std::lock_guard lock(levels_mutex);
        return levels;
    };
    ASSERT_TRUE(ov::test::wait_until([&] { return taken().size() >= expected; }))
        << taken().size() << " of " << expected;
    const auto all = taken();
    EXPECT_EQ(all.size(), expected);
    EXPECT_NE(std::ranges::find(all, 0.0), all.end()) << "the stop's resting level";
    EXPECT_GT(std::ranges::max(all), 0.05) << "speech was heard";
    EXPECT_TRUE(std::ranges::all_of(all, [](double level) { return level >= 0.0 && level <= 1.0; }));
}

TEST_F(ControllerTest, AHotkeyReleasedLongAgoWithoutAStopIsForceStopped)
{
    rebuild([](RecordingContext& c) { c.watchdog_tick = 20ms; });
    ASSERT_TRUE(controller->begin_recording());
    controller->set_hotkey_held(false);
    clock += 10'001;
    ASSERT_TRUE(stopped_with("cancelled"));
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn,
                              "Recording stuck (key up 10s ago); force-stopped, nothing transcribed [E-REC-01]"));
    EXPECT_FALSE(controller->is_recording());
    EXPECT_TRUE(processor->jobs().empty());
}

TEST_F(ControllerTest, TheTimeLimitStopsATakeNormallySoItIsStillTranscribed)
{
    rebuild([](RecordingContext& c) { c.time_limit = 300ms; });
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(stopped_with("landed"));
    EXPECT_EQ(processor->jobs().size(), 1u);
    EXPECT_FALSE(controller->is_recording());
}

TEST_F(ControllerTest, ALostMicrophoneEndsTheTakeAndTellsTheUser)
{
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(audio_arrived(640));
    // The sound server goes away under the take (a removed source only moves
    // the stream to another one, so the server ending is how a device is lost here).
    rig.audio().pactl({"exit"});
    ASSERT_TRUE(stopped_with("landed"));
    EXPECT_FALSE(controller->is_recording());
    const auto jobs = processor->jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(std::ranges::count(jobs[0].take->issue_codes, "E-AUD-01"), 1);
    EXPECT_TRUE(jobs[0].take->mic_stopped);
    std::lock_guard lock(mutex);
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{
                                 {"Microphone disconnected", "Orvane saved the audio it captured and will process it now."}}));
}

ov::core::Hook marker_hook(const std::filesystem::path& marker, ov::core::HookTrigger trigger)
{
    return {.id = marker.filename().string(), .name = std::nullopt, .trigger = trigger,
            .os = ov::core::HookOs::Linux, .command = "printf %s \"$ORVANE_HOOK\" > '" + marker.string() + "'",
            .enabled = true};
}

TEST_F(ControllerTest, BeforeStartHooksRunOnlyWhileTheKeyIsHeldAndAfterStopHooksFollowTheTake)
{
    const auto before = dir.path() / "before", after = dir.path() / "after";
    set_hooks({marker_hook(before, ov::core::HookTrigger::BeforeStart),
               marker_hook(after, ov::core::HookTrigger::AfterStop)});

    // Released before the start: nothing runs, nothing is reported.
    EXPECT_FALSE(controller->begin_recording());
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Recording start cancelled after "));
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_TRUE(named("recording-stopped").empty());

    controller->set_hotkey_held(true);
    ASSERT_TRUE(controller->begin_recording());
    EXPECT_EQ(ov::test::read_file(before), "beforeStart");
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Start hook finished in "));
    controller->end_recording();
    EXPECT_TRUE(ov::test::wait_until([&] { return ov::test::read_file(after) == "afterStop"; }));
}

TEST_F(ControllerTest, TheMicrophoneWatchSeesSourcesComeAndGoWithinOnePoll)
{
    std::mutex lists_mutex;
    std::vector<MicrophoneList> lists;
    std::atomic<int> changes{0};
    std::atomic<int> shown{0};   // times the kept list reached what shows it
    std::optional<MicrophoneWatcher> watcher;
    watcher.emplace(MicrophoneWatchOptions{
        .list =
            [this] {
                MicrophoneList list;
                if (auto devices = ov::audio::list_input_devices(*slot))
                    for (auto& d : *devices)
                        list.emplace_back(d.id, d.name);
                return list;
            },
        .keep =
            [&](const MicrophoneList& list) {
                std::lock_guard lock(lists_mutex);
                lists.push_back(list);
            },
        .kept = [&] { ++shown; },
        .changed = [&] { ++changes; },
        .interval = 50ms,
    });
    auto last = [&] {
        std::lock_guard lock(lists_mutex);
        return lists.empty() ? MicrophoneList{} : lists.back();
    };
    ASSERT_TRUE(ov::test::wait_until([&] { return !last().empty(); }));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(ov::test::wait_until([&] { return shown == 1; })) << "the first list reaches the menu too";
    EXPECT_EQ(last(), (MicrophoneList{{"pulseaudio:virtual_mic", "Virtual-microphone"}}));

    const auto loaded = rig.audio().pactl({"load-module", "module-remap-source", "master=mic_feed.monitor",
                                           "source_name=second_mic", "source_properties=device.description=Second"});
    ASSERT_EQ(loaded.exit_code, 0);
    ASSERT_TRUE(ov::test::wait_until([&] { return changes == 1; }));
    EXPECT_EQ(last().size(), 2u);
    EXPECT_EQ(shown, 2);
    std::string index = loaded.output.substr(0, loaded.output.find('\n'));
    ASSERT_EQ(rig.audio().pactl({"unload-module", index}).exit_code, 0);
    ASSERT_TRUE(ov::test::wait_until([&] { return changes == 2; }));
    EXPECT_EQ(last(), (MicrophoneList{{"pulseaudio:virtual_mic", "Virtual-microphone"}}));
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Microphone list changed (1 devices)"));
}

TEST_F(ControllerTest, TheMicrophoneWatchListsAgainOnlyWhenTheSoundServerReportsAChange)
{
    std::atomic<int> passes{0};
    std::atomic<int> changes{0};
    std::optional<MicrophoneWatcher> watcher;
    watcher.emplace(MicrophoneWatchOptions{
        .list =
            [this, &passes] {
                ++passes;
                MicrophoneList list;
                if (auto devices = ov::audio::list_input_devices(*slot))
                    for (auto& d : *devices)
                        list.emplace_back(d.id, d.name);
                return list;
            },
        .changed = [&] { ++changes; },
        .interval = 20ms,
        .until_changed =
            [this](std::stop_token stop) { return ov::audio::wait_for_input_change(*slot->host(), std::move(stop)); },
    });
    ASSERT_TRUE(ov::test::wait_until([&] { return passes >= 1; }));
    // Fifty intervals in which the server reports nothing: a pass in each would be fifty.
    ov::test::wait_until([] { return false; }, 1s, 1s);
    EXPECT_LE(passes, 2);

    const auto loaded = rig.audio().pactl({"load-module", "module-remap-source", "master=mic_feed.monitor",
                                           "source_name=third_mic", "source_properties=device.description=Third"});
    ASSERT_EQ(loaded.exit_code, 0);
    EXPECT_TRUE(ov::test::wait_until([&] { return changes == 1; }));
    std::string index = loaded.output.substr(0, loaded.output.find('\n'));
    ASSERT_EQ(rig.audio().pactl({"unload-module", index}).exit_code, 0);
    EXPECT_TRUE(ov::test::wait_until([&] { return changes == 2; }));
    // A watch waiting for the server ends when it is let go.
    watcher.reset();
}

// A controller whose takes go through the real processing, live upload
// included, to the loopback stand-in of the web service.
class LiveControllerTest : public ControllerTest, protected testing::SignedInService {
protected:
    void SetUp() override
    {
        processing = ProcessingContext::create({
            .settings = settings,
            .client = client,
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& session) {
                session.fresh = [this](std::uint64_t seconds) { return auth->fresh_access_token(seconds); };
            }),
        });
        rebuild([&](RecordingContext& c) {
            c.processor = std::make_shared<TakePipeline>(processing);
            c.live_upload = std::make_shared<LiveUploadFeed>(processing);
        });
    }
    // The controller's jobs reach the stand-in: they end before it does.
    void TearDown() override { controller.reset(); }

    std::shared_ptr<ProcessingContext> processing;
};

TEST_F(LiveControllerTest, ATakeStartedWhileThePreviousOneStopsKeepsEachTakesOwnLiveUpload)
{
    const auto speech = dir.path() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                              "fifteen sixteen seventeen eighteen nineteen twenty twenty-one twenty-two",
                              speech);
    auto playing = rig.audio().play_into_microphone(speech);
    transcription.hold_reading(); // the first take's answer waits, so its stop is still running
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(ov::test::wait_until([&] { return transcription.uploads_started() == 1; }));
    ASSERT_TRUE(audio_arrived(16'000));

    auto first = std::async(std::launch::async, [&] { return controller->end_recording(); });
    // The user starts again the moment the first take stops recording.
    ASSERT_TRUE(ov::test::wait_until([&] { return !controller->is_recording(); }, 30s, 0ms));
    ASSERT_TRUE(controller->begin_recording());
    ASSERT_TRUE(ov::test::wait_until([&] { return transcription.uploads_started() == 2; }));
    ASSERT_TRUE(audio_arrived(16'000));
    transcription.resume_reading();

    EXPECT_TRUE(first.get());
    EXPECT_TRUE(controller->end_recording());
    EXPECT_EQ(service.requests_to("/api/ai/transcribe").size(), 2u)
        << "one live upload for each take, and neither take sent again whole";
}

} // namespace
} // namespace ov::app::recording
