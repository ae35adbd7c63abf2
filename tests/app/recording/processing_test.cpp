// A stopped take through processing, against the loopback stand-in of the web
// service: the live upload, the whole take sent again, the session refreshed
// after a refusal, the language check and finalisation up to the inserter.

#include "app/recording/processing/finalize.hpp"
#include "app/recording/processing/transcription_processor.hpp"
#include "app/recording/take_notices.hpp"
#include "app/recording/take_pipeline.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/retry/retry_processing.hpp"
#include "backend/ai/health_probe.hpp"
#include "backend/api_client.hpp"
#include "support/stand_in_ai.hpp"
#include "backend/auth_client.hpp"
#include "backend/http.hpp"
#include "backend/transcription/ticket_cache.hpp"
#include "backend/transcription/transcription_client.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "core/log/log.hpp"
#include "support/event_log.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_service.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include "app/recording/platform_focus_insertion.hpp"
#include "fake_ports.hpp"
#include "inserter_fakes.hpp"
#include "signed_in_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using ov::backend::FailureReason;

// What the indicator was asked, one line per call.
class RecordingIndicator final : public IndicatorPort {
public:
    bool exists() const override { return true; }
    void processing_complete(const std::string& session, std::string_view reason) override
    {
        add(session + " complete " + std::string(reason));
    }
    void insertion_failure(const std::string& session, const InsertionFailureNotice& notice) override
    {
        add(session + " notice " + to_json(notice).dump());
    }
    // Hands out a copy taken under the lock, because some tests run process() on another thread
    // while they hold this object. The test can then go through the list without the lock.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Both port methods write through here, so this is the one place that appends. The line starts
    // with the indicator session, as in "indicator-session-7 complete processing-complete", and a
    // notice follows as its JSON text, which lets tests compare whole strings.
    void add(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Takes the place of a real inserter and keeps the text of each request in order of arrival. The
// text is kept even when the outcome says the insertion failed, so texts() shows what was
// attempted, not what went in.
class RecordingInserter final : public TextInserter {
public:
    // What insert_text() returns, a success by default. Tests change it without the lock, so do
    // that while no take is being processed. The method name shows up in the log summary, where
    // "type" gives "insert type".
    InsertOutcome outcome{.succeeded = true, .method = "type", .notes = {}, .error_code = std::nullopt, .failure = {}};
    InsertOutcome insert_text(const InsertRequest& request) override
    {
        std::lock_guard lock(mutex_);
        texts_.push_back(request.text);
        return outcome;
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// `count` frames of 20 ms whose samples count up, so bodies can be compared.
std::vector<std::uint8_t> pcm_of(std::size_t frames)
{
    // 640 bytes are 20 ms of 16-bit mono audio at 16 kHz: 320 samples of two bytes. So 100 frames
    // make 64,000 bytes or 2.0 s, and 20 frames make the 0.4 s that a test below finds in the log.
    std::vector<std::uint8_t> pcm(frames * 640);
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
        // The sample value is the sample's index, stored low byte first: sample 300 is 0x012c and
        // becomes 2c 01. The cast wraps after 65,536 samples, beyond the 32,000 samples of the
        // longest take built with this function, so a dropped or repeated part shows up in a body
        // comparison.
        const auto sample = static_cast<std::uint16_t>(i / 2);
        pcm[i] = static_cast<std::uint8_t>(sample & 0xff);
        pcm[i + 1] = static_cast<std::uint8_t>(sample >> 8);
    }
    return pcm;
}

// Recorded request bodies are strings, so the audio is turned into one for comparison. Building it
// from iterators keeps zero bytes, which PCM is full of, instead of ending at the first one.
std::string text_of(const std::vector<std::uint8_t>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Fixture that joins a real processing context, settings and live upload feed to the signed-in
// service from its base, with fakes for indicator, focus, session and notices. A test sets
// settings and scripted replies, makes a take with record() or job(), passes it to process() and
// then reads uploads(), the two event logs, the inserter and the captured log.
class ProcessingTest : public ::testing::Test, protected testing::SignedInService {
protected:
    // The member initialisers below have run by now, so build() finds settings, indicator and
    // inserter ready. The focus port is still empty at this point, which selects the fake one; a
    // derived fixture that sets its own has to call build() again.
    ProcessingTest() { build(); }

    // Notifications and the main page's events, as the test reads them.
    std::shared_ptr<UserNoticePort> told()
    {
        // Notifications and page events go to two logs, so a test can count one kind without the
        // other. A notification's body is wrapped as a JSON string to fit the event log, and
        // notifications() unwraps it again.
        return testing::make<testing::FakeNotices>([this](testing::FakeNotices& fake) {
            fake.on_notify = [this](const std::string& title, const std::string& body) {
                notices.add(title, Json(body));
            };
            fake.on_emit = [this](std::string_view name, Json payload) { events.add(name, std::move(payload)); };
        });
    }

    // Replaces context, prompts and feed together, since the latter two are obtained from the
    // context. A feed or prompts pointer kept from before a second build() would still belong to
    // the earlier context.
    void build()
    {
        context = ProcessingContext::create({
            .settings = settings,
            .client = client,
            .ai_send =
                [this](const ov::backend::ApiRequest& request) {
                    // Makes a client for each AI request with the same device id and the same auth
                    // client, so a command shares the session that the test can inspect through
                    // auth.
                    return ov::backend::ApiClient(service.base_url(), "device-7", http, auth).authed_request(request);
                },
            .indicator = indicator,
            .focus = focus ? focus : testing::make<testing::FakeFocus>([this](testing::FakeFocus& fake) {
                // Used when no focus port was set: whatever is inserted ends up in the recording
                // inserter.
                fake.text_inserter = inserter;
            }),
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& session) {
                session.fresh = [this](std::uint64_t seconds) { return auth->fresh_access_token(seconds); };
                session.sign_out = [this] { (void)auth->sign_out_remote(); };
                // Both conditions must hold. Clearing the flag makes a spoken command find no
                // session while auth still has one, so the upload before it goes through with a
                // token as usual.
                session.has = [this] { return commands_signed_in && auth->session_state().has_session(); };
            }),
            .notices = told(),
        });
        prompts = context->language_prompts();
        feed = std::make_shared<LiveUploadFeed>(context);
    }

    // A take recorded while the live upload was open.
    TakeJob record(const std::vector<std::uint8_t>& pcm, std::size_t chunk = 640)
    {
        // The order matters: the take is begun, the upload opened, the audio pushed in chunks, and
        // the feed ended last. end_take() returns the slot that ties the job to its live upload;
        // without that slot the pipeline has no live answer to wait for and sends the whole take.
        feed->begin_take();
        context->feed_live_upload();
        // The last chunk is cut to what is left. With 6,400 bytes and the default chunk of 640
        // there are ten equal pushes; a chunk of 1,000 would give six full ones and a last one of
        // 400.
        for (std::size_t at = 0; at < pcm.size(); at += chunk)
            feed->push(std::vector<std::uint8_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                  pcm.begin() + static_cast<std::ptrdiff_t>(std::min(pcm.size(), at + chunk))));
        auto recorded = job(pcm);
        recorded.live_slot = feed->end_take(); // as the stop does once the take is drained
        return recorded;
    }

    TakeJob job(const std::vector<std::uint8_t>& pcm)
    {
        // Builds a job with no live upload slot; record() adds it afterwards. The take id and the
        // indicator session are the same for every job, and the tests expect these exact values in
        // events and indicator lines.
        return TakeJob{.take = std::make_shared<ov::core::recording::Take>(),
                       .take_id = 1'765'000'000'123,
                       .pcm = std::make_shared<const Pcm>(pcm),
                       .indicator_session = "indicator-session-7",
                       .trace = std::make_shared<TraceCell>(DictationTrace{.started_ms = 1,
                                                                           .stopped_ms = 2,
                                                                           .audio_ms = pcm.size() / 32,
                                                                           .mic_name = "Desk mic",
                                                                           .mic_detail = "usb",
                                                                           .sample_rate = 48000,
                                                                           .target = "app (Editor)"})};
    }

    // The take through its pipeline, and what its outcome leaves to tell told as the stop does.
    TakeOutcome process(const TakeJob& take)
    {
        // Processing returns an outcome, and telling the user about its end is a second step. Both
        // run here so that the tests can look at the indicator and the notifications as soon as
        // this returns. What the stop flow does beyond that, such as keeping a failed take, is not
        // done here.
        auto outcome = TakePipeline(context).process(take);
        tell_take_end(*context->services().indicator, *context->services().notices, take, outcome);
        return outcome;
    }

    // A take heard in English by a user of German and French, processed in
    // the background: it waits on the language question.
    std::future<TakeOutcome> take_heard_in_another_language()
    {
        // With the language on "auto" and German and French as favourites, a transcript reported
        // as English matches neither, and that brings up the question.
        settings->update(
            [](ov::core::UserConfig& user, auto&) {
                user.language = "auto";
                user.favoriteLanguages = {"de", "fr"};
            },
            ov::core::SaveMode::ChangeOnly);
        // Scripts the answer to the first upload alone. A test that answers the question has to
        // queue the reply to the second upload itself, before it gives the answer.
        transcription.reply_next(
            {.body = R"({"type":"transcription","text":"Bonjour tout le monde","detectedLanguage":"en"})"});
        // The capture's initialiser runs on the calling thread, so the take is recorded and its
        // live upload filled before the background work starts; process() alone runs there. The
        // future comes from std::async, so its destructor waits for process() to return.
        return std::async(std::launch::async, [this, take = record(pcm_of(10))] { return process(take); });
    }

    std::vector<ov::test::RecordedEvent> named(std::string_view name) const { return events.named(name); }

    // The desktop notifications so far, as (title, body).
    std::vector<std::pair<std::string, std::string>> notifications() const
    {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const auto& notice : notices.all())
            shown.emplace_back(notice.name, notice.payload.get<std::string>());
        return shown;
    }

    // Counts records at exactly this level whose message contains the text. The same words at
    // another level count as zero, so a test for one line also pins down its severity.
    std::size_t logged(ov::log::Level level, std::string_view text) const
    {
        std::size_t count = 0;
        for (const auto& record : logs.records())
            count += record.level == level && record.message.find(text) != std::string::npos;
        return count;
    }

    // Live uploads and whole-take uploads go to the same address, so the number of requests tells
    // whether a take was sent again: one means the live upload was enough, two mean a resend.
    std::vector<ov::test::RecordedRequest> uploads() const { return service.requests_to("/api/ai/transcribe"); }

    // The first member, so it captures the log while the others are built and is destroyed after
    // them.
    ov::log::Capture logs;
    // Declared ahead of settings, whose initialiser asks it for the path of the settings file.
    // Members are initialised in the order of declaration, so swapping the two would use the
    // directory before it exists.
    ov::test::TempDir dir;
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    std::shared_ptr<RecordingIndicator> indicator = std::make_shared<RecordingIndicator>();
    std::shared_ptr<RecordingInserter> inserter = std::make_shared<RecordingInserter>();
    std::shared_ptr<ProcessingContext> context;
    std::shared_ptr<LanguagePrompts> prompts;
    std::shared_ptr<LiveUploadFeed> feed;
    ov::test::EventLog events;
    ov::test::EventLog notices;
    // Atomic because processing may read it on another thread than the test's.
    std::atomic<bool> commands_signed_in{true};   // what a spoken command finds
    std::shared_ptr<FocusInsertionPort> focus;    // none: the fake focus with the recording inserter
};

// Processing with the real focus and insertion port over a platform that records what it is asked.
class PlatformProcessingTest : public ProcessingTest {
protected:
    // The base constructor has already built a context around the fake focus. Paste mode, the
    // focused window and the real focus port are set up here, and the second build() makes a
    // context that uses them. The settings object is shared with the inserter, so later changes
    // reach both.
    PlatformProcessingTest()
    {
        settings->update([](ov::core::UserConfig& user,
                            auto&) { user.textInsertion.paste.defaultMode = ov::core::InsertionMode::Paste; },
                         ov::core::SaveMode::ChangeOnly);
        platform->window = "0x4a00007";
        focus = std::make_shared<PlatformFocusInsertion>(
            InserterParts{.platform = platform, .settings = settings, .timing = time.timing()});
        build();
    }

    // A recorded take started in the platform's focused window.
    TakeJob take_in_window()
    {
        // The target is captured from the platform's focused window and stored in the job.
        // Insertion goes back to that window, which the paste test sees as
        // "focus:0x4a00007:force". With no focused window the job gets an empty target.
        auto take = record(pcm_of(10));
        take.target = focus->capture_target().value_or(FocusTarget{});
        return take;
    }

    // Index of the first call that equals the given text in full, or the number of calls when
    // there is none. A missing call therefore sorts behind every recorded one, and comparing a
    // position with calls.size() tells whether the call happened.
    std::ptrdiff_t position(std::string_view call) const
    {
        const auto& calls = platform->calls;
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    }

    // Time the test moves by hand: work that the inserter puts off, such as restoring the
    // clipboard, waits until the test runs it.
    test::ManualTime time;
    std::shared_ptr<test::RecordingPlatform> platform = std::make_shared<test::RecordingPlatform>();
};

TEST_F(ProcessingTest, TheLiveTakeGoesOutWithTheSettingsChoicesAndItsTranscriptIsInserted)
{
    settings->update(
        [](ov::core::UserConfig& user, auto&) {
            user.language = "de";
            user.realtimeTranscription.autoFormatterEnabled = true;
            user.realtimeTranscription.magicFormatterEngine = ov::core::MagicFormatterEngine::Classic;
            user.realtimeTranscription.magicFormatterCustomInstructions = "be brief";
            user.spelling.insert_or_assign("en", "en-GB");
            user.spelling.insert_or_assign("pt", "pt-BR");
        },
        ov::core::SaveMode::ChangeOnly);
    // The ticket is fetched before the take starts, so it is in the cache when the live upload
    // opens and can travel in the x-transcribe-ticket header checked below.
    tickets->fetch_transcribe_ticket();
    const auto pcm = pcm_of(100);
    auto take = record(pcm);
    // The save is finished before processing, so the completion event can carry the file name and
    // the low-volume mark. The event takes its three audio fields from this result.
    take.saved_audio->finish_save({.audio_file = "1765000000123-abcdef012345", .low_volume = true, .clipping = false});
    const auto outcome = process(take);

    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.text, "The quick brown fox jumps over the lazy dog.");
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u) << "the live upload carried the whole take";
    EXPECT_EQ(sent[0].method, "POST");
    // Shows how the settings are encoded: the two spelling choices share one parameter with the
    // comma as %2C, and the space in "be brief" becomes a plus. The sample rate is that of the
    // PCM, not the 48 kHz of the microphone.
    EXPECT_EQ(sent[0].target, "/api/ai/transcribe?magicFormatter=1&sampleRate=16000&language=de&spelling=en-GB%2Cpt-BR"
                              "&formatterEngine=classic&formatterInstructions=be+brief");
    EXPECT_EQ(sent[0].header("authorization").rfind("Bearer ", 0), 0u);
    EXPECT_EQ(sent[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(sent[0].header("x-app-version"), "desktop/1.2.3");
    EXPECT_EQ(sent[0].header("x-app-platform"), "desktop");
    EXPECT_EQ(sent[0].header("x-transcribe-ticket"), "stand-in-ticket");
    EXPECT_EQ(sent[0].header("x-device-id"), "device-7");
    EXPECT_EQ(sent[0].header("content-length"), "") << "the body is a stream";
    EXPECT_EQ(sent[0].body, text_of(pcm));

    // The inserted text ends in a space, while the text in the event below does not. The
    // remembered last transcription has the space as well.
    EXPECT_EQ(inserter->texts(), (std::vector<std::string>{"The quick brown fox jumps over the lazy dog. "}));
    ASSERT_EQ(named("transcription-complete").size(), 1u);
    EXPECT_EQ(named("transcription-complete")[0].payload,
              (Json{{"text", "The quick brown fox jumps over the lazy dog."},
                    {"originalTranscription", "The quick brown fox jumps over the lazy dog."},
                    {"aiMode", nullptr},
                    {"detectedLanguage", nullptr},
                    {"takeId", 1'765'000'000'123ull},
                    {"audioFile", "1765000000123-abcdef012345"},
                    {"audioLowVolume", true},
                    {"audioClipping", false}}));
    EXPECT_EQ(context->last_transcription(), "The quick brown fox jumps over the lazy dog. ");
    // The sentence has 44 characters and the added space makes 45; 64,000 bytes of audio give the
    // 2.0 s. The text stops at "total " because the time that follows differs from run to run.
    EXPECT_EQ(logged(ov::log::Level::Info, "dictation ok: 2.0s audio, 45 chars, total "), 1u);
    EXPECT_EQ(logged(ov::log::Level::Info, "), mic \"Desk mic\" 48kHz usb, insert type, focus app (Editor), lang unknown"),
              1u);
    EXPECT_EQ(indicator->calls(), (std::vector<std::string>{"indicator-session-7 complete processing-complete"}));
}

TEST_F(ProcessingTest, ThePersonalDictionaryCorrectsTheTextOfBothEventsAndWhatIsInserted)
{
    // A whole-word entry of the user's own. It accounts for "teh", while "Orvain" is corrected
    // with no entry for it in this test.
    ASSERT_TRUE(settings->upsert_dictionary_entry(
        Json{{"incorrect", "teh"}, {"correction", "the"}, {"matchMode", "word"}}));
    transcription.reply_with(ov::test::ScriptedReply{.body = R"({"type":"transcription","text":"I told Orvain about teh plan."})"});
    const auto outcome = process(record(pcm_of(10)));

    EXPECT_TRUE(outcome.succeeded);
    const auto finals = named("transcription-final");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].payload["text"], "I told Orvane about the plan.") << "a user entry and a built-in fix-up";
    // The original stays as the service sent it, uncorrected, so both versions can be read from
    // the same event.
    EXPECT_EQ(finals[0].payload["originalTranscription"], "I told Orvain about teh plan.");
    const auto completes = named("transcription-complete");
    ASSERT_EQ(completes.size(), 1u);
    EXPECT_EQ(completes[0].payload["text"], "I told Orvane about the plan.");
    EXPECT_EQ(inserter->texts(), (std::vector<std::string>{"I told Orvane about the plan. "}));
}

TEST_F(ProcessingTest, TheServicesRepliesBecomeTheFinalEventOrTheFailureTheUserIsShown)
{
    // One scripted reply and what must come of it. An empty final_payload means that no final
    // event may appear and that the take does not succeed; an empty failure means that the outcome
    // carries none.
    struct Case {
        const char* name;
        ov::test::ScriptedReply reply;
        std::optional<Json> final_payload;   // without takeId
        std::optional<FailureReason> failure;
        std::optional<std::string> failure_message;
        std::optional<std::string> notified_title;
    };
    // The first row gathers the cleaning rules: "  - Hello there " loses its spaces and leading
    // dash, a blank original is replaced by the cleaned text, and " de " is trimmed. In the second
    // row "--well" loses both dashes. A dash before a digit is a minus sign, so "-5 degrees" stays
    // whole.
    const Case cases[] = {
        {"cleaned transcript",
         {.body = R"({"type":"transcription","text":"  - Hello there ","originalTranscription":"   ",)"
                  R"("aiMode":"Autoformat","detectedLanguage":" de "})"},
         Json{{"text", "Hello there"}, {"originalTranscription", "Hello there"}, {"aiMode", nullptr},
              {"detectedLanguage", "de"}},
         std::nullopt, std::nullopt, std::nullopt},
        {"formatter's result",
         {.body = R"({"type":"transcription","text":"--well","originalTranscription":"well well",)"
                  R"("aiMode":"autoformat"})"},
         Json{{"text", "well"}, {"originalTranscription", "well well"}, {"aiMode", "autoformat"},
              {"detectedLanguage", nullptr}},
         std::nullopt, std::nullopt, std::nullopt},
        {"a number stays", {.body = R"({"type":"transcription","text":"-5 degrees"})"},
         Json{{"text", "-5 degrees"}, {"originalTranscription", "-5 degrees"}, {"aiMode", nullptr},
              {"detectedLanguage", nullptr}},
         std::nullopt, std::nullopt, std::nullopt},
        {"no speech", {.body = R"({"type":"transcription_failed","reason":"no_speech","message":"x"})"}, std::nullopt,
         std::nullopt, std::nullopt, "Orvane: No speech detected"},
        {"service failure", {.body = R"({"type":"transcription_failed","message":"model crashed"})"}, std::nullopt,
         FailureReason::Service, std::nullopt, std::nullopt},
        {"too long", {.status = 413, .body = "Payload Too Large"}, std::nullopt, FailureReason::Other,
         "Recording exceeds the maximum duration", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        notices.clear();
        // Stays in force for later uploads until it is replaced, unlike reply_next, which queues a
        // reply for one upload. A row whose take is sent a second time gets the same answer again.
        transcription.reply_with(c.reply);
        const auto outcome = process(record(pcm_of(10)));
        const auto finals = named("transcription-final");
        ASSERT_EQ(finals.size(), c.final_payload ? 1u : 0u);
        if (c.final_payload) {
            Json expected = *c.final_payload;
            expected["takeId"] = 1'765'000'000'123ull;
            EXPECT_EQ(finals[0].payload, expected);
        }
        EXPECT_EQ(outcome.succeeded, c.final_payload.has_value());
        // Compares the reason, or its absence, in one step. No speech is neither a success nor a
        // failure: the outcome has no failure and the user gets a notification instead.
        EXPECT_EQ(outcome.failure ? std::optional(outcome.failure->reason) : std::nullopt, c.failure);
        if (c.failure_message) {
            EXPECT_EQ(outcome.failure->message, c.failure_message);
        }
        // The reply said "model crashed", but the remembered failure text is a fixed sentence. The
        // failure keeps its reason, and the wording shown to the user does not depend on the
        // reply.
        if (c.failure == FailureReason::Service) {
            EXPECT_EQ(context->last_failure_text(),
                      "The transcription service failed to process the audio. Please try again.")
                << "the service's own words are not shown";
        }
        if (c.notified_title) {
            ASSERT_EQ(notifications().size(), 1u);
            EXPECT_EQ(notifications()[0].first, *c.notified_title);
        }
    }
}

TEST_F(ProcessingTest, AStalledLiveUploadIsSentAgainWholeAndTheSummaryNotesIt)
{
    // Set before the upload opens, so the peer accepts the request and then leaves the body
    // unread. That is what makes the sender's queue fill up.
    transcription.hold_reading();
    feed->begin_take();
    context->feed_live_upload();
    // The upload has reached the peer, which reads nothing of it yet.
    ASSERT_TRUE(ov::test::wait_until([&] { return transcription.uploads_started() == 1; }));
    // Whatever the connection does, the capture goes on; once the queue is full the upload is stalled.
    std::vector<std::uint8_t> pcm;
    // Large chunks, as the system's socket buffers have to fill before the queue does. How many
    // are needed varies, so the condition below pushes one at each try, without a pause, until the
    // stall is logged.
    const std::vector<std::uint8_t> chunk(64 * 1024, 1);
    ASSERT_TRUE(ov::test::wait_until(
        [&] {
            // Each pushed chunk is also added to pcm, the queue's state notwithstanding. pcm is
            // therefore the complete take, against which the second upload is compared.
            feed->push(chunk);
            pcm.insert(pcm.end(), chunk.begin(), chunk.end());
            return logged(ov::log::Level::Warn, "[E-NET-03]") > 0;
        },
        60s, 0ms));
    for (int i = 0; i < 3; ++i) {   // the take goes on after the stall
        feed->push(chunk);
        pcm.insert(pcm.end(), chunk.begin(), chunk.end());
    }
    // Still one warning after three more pushes: the stall is reported when it begins, not for
    // each chunk that follows.
    EXPECT_EQ(logged(ov::log::Level::Warn, "Live upload stalled after "), 1u);
    EXPECT_EQ(logged(ov::log::Level::Warn, "KB; will resend after stop [E-NET-03]"), 1u);
    // The peer must read again before processing starts, or the upload of the whole take would be
    // held up as the live one was.
    transcription.resume_reading();

    // The audio has already been pushed by hand, so job() is used in place of record(), and the
    // feed is ended here to get the slot of the stalled upload.
    auto stalled = job(pcm);
    stalled.live_slot = feed->end_take();
    const auto outcome = process(stalled);
    EXPECT_TRUE(outcome.succeeded);
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, text_of(pcm)) << "the second POST carries the whole take";
    std::string summary;
    for (const auto& record : logs.records())
        if (record.message.starts_with("dictation ok: "))
            summary = record.message;
    // The resend leaves its mark in the success line too, so a take that needed a second upload
    // can be told from one that did not.
    EXPECT_TRUE(summary.ends_with(", notes E-TRX-01")) << summary;
}

TEST_F(ProcessingTest, ARefusedUploadRefreshesTheSessionOnceAndSendsTheTakeAgain)
{
    // Queued for one upload: the live one is refused, and the resend gets the usual successful
    // reply.
    transcription.reply_next({.status = 401, .body = R"({"error":"expired"})"});
    const auto pcm = pcm_of(20);
    const auto before = auth->session_state().current_access_token();
    const auto outcome = process(record(pcm));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(service.requests_to("/auth/v1/token").size(), 1u) << "one forced refresh";
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, text_of(pcm));
    // The token was read before processing, so a different header shows that the resend used the
    // refreshed one and did not repeat the token just refused.
    EXPECT_NE(sent[1].header("authorization"), "Bearer " + before.value_or(""));
    EXPECT_TRUE(auth->session_state().has_session());
}

TEST_F(ProcessingTest, ARefusedUploadWhoseRefreshIsRefusedTooEndsTheSignInAndLeavesTheIndicatorToTheStop)
{
    transcription.reply_next({.status = 401, .body = R"({"error":"expired"})"});
    // The token endpoint now refuses the refresh itself. Without a new token a resend has no
    // point, which is why one upload is expected further down.
    service.on("POST", "/auth/v1/token",
               [](const ov::test::RecordedRequest&) {
                   return ov::test::ScriptedReply{.status = 400, .body = R"({"error":"invalid_grant"})"};
               });
    const auto outcome = process(record(pcm_of(20)));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, FailureReason::SignedOut);
    EXPECT_FALSE(outcome.offline);
    EXPECT_FALSE(auth->session_state().has_session());
    EXPECT_EQ(logged(ov::log::Level::Warn,
                     "Signed out while transcribing; recording kept for retry after sign-in [E-AUTH-18]"),
              1u);
    EXPECT_EQ(uploads().size(), 1u);
    // process() includes telling the take's end, and even so the indicator hears nothing for a
    // take that was signed out before it had a text.
    EXPECT_TRUE(indicator->calls().empty());
}

TEST_F(ProcessingTest, ARefusedUploadWithoutAudioToResendKeepsTheSession)
{
    transcription.reply_next({.status = 401, .body = R"({"error":"expired"})"});
    auto take = record(pcm_of(20));
    // Taken away after record(), so the live upload carried sound while nothing is left for the
    // resend. The refusal then ends as an ordinary failure, and neither the session nor the
    // server's sign-in is ended for it.
    take.pcm = std::make_shared<const Pcm>();   // the audio went missing on the way
    const auto outcome = process(take);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, FailureReason::Other);
    EXPECT_TRUE(auth->session_state().has_session()) << "a refreshed session is not ended for want of audio";
    EXPECT_TRUE(service.requests_to("/auth/v1/logout").empty());
}

TEST_F(ProcessingTest, AnUnreachableServiceLeavesTheTakeOfflineAfterOneWholeTakeAttempt)
{
    // Applies to both uploads. The live one fails, the whole take is tried once and fails too, and
    // after these two requests the take counts as offline.
    transcription.reply_with(ov::test::ScriptedReply{.status = 502, .body = "Bad Gateway"});
    const auto take = record(pcm_of(20));
    const auto outcome = process(take);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, FailureReason::Offline);
    EXPECT_TRUE(outcome.offline);
    EXPECT_EQ(uploads().size(), 2u);
    EXPECT_EQ(context->last_failure_text(), "Connection unavailable. Will retry transcription when back online.");
    EXPECT_EQ(logged(ov::log::Level::Warn,
                     "Transcription deferred: offline (network); will retry when back online [E-TRX-02]"),
              1u);
    // The two codes tell different things: E-TRX-01 is noted on the trace because the take was
    // sent whole, and E-TRX-02 in the log line above says that its transcription was put off.
    EXPECT_EQ(take.trace->copy().notes, (std::vector<std::string>{"E-TRX-01"}));
    EXPECT_TRUE(indicator->calls().empty()) << "the stop flow tells the indicator of a kept take";
    EXPECT_EQ(context->failure_outcome().kind, ov::backend::FailureKind::Network);
}

// A refusal whose words mention a timeout or a connection is still a refusal:
// it is shown, not kept as offline.
TEST_F(ProcessingTest, ARefusalThatSpeaksOfATimeoutIsNotTakenForALostConnection)
{
    // The status is 413 in all three rows, so any difference comes from the body. Words such as
    // "timeout" or "connection" leave the kind at NoSpeech, while the sentence about failing to
    // process the audio makes it Service. The reason stays Other throughout.
    const struct {
        const char* body;
        ov::backend::FailureKind kind;
    } cases[] = {
        {R"({"error":"Upload timeout: the recording is too long"})", ov::backend::FailureKind::NoSpeech},
        {R"({"error":"No connection between this recording and an account"})", ov::backend::FailureKind::NoSpeech},
        {R"({"error":"The service failed to process the audio"})", ov::backend::FailureKind::Service},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        transcription.reply_with(ov::test::ScriptedReply{.status = 413, .body = c.body});
        const auto outcome = process(record(pcm_of(10)));
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->reason, FailureReason::Other);
        EXPECT_FALSE(outcome.offline);
        EXPECT_EQ(outcome.failure->kind, c.kind);
        // The context remembers the kind too, and it must agree with the outcome the caller
        // received.
        EXPECT_EQ(context->failure_outcome().kind, c.kind);
    }
}

TEST_F(ProcessingTest, ATakeWaitingForItsAnswerOutlivesTheNextTakesLiveUploadButNotItsOwnCancel)
{
    transcription.hold_reading();
    const auto first = record(pcm_of(20));
    auto waiting = std::async(std::launch::async, [&] { return process(first); });
    // The client no longer holds the first take's upload as its current one, so process() has
    // taken it over and now waits for the answer. Starting the next take before this point would
    // test something else.
    ASSERT_TRUE(ov::test::wait_until([&] { return client->current_upload() == nullptr; }));
    feed->begin_take();   // the user records again
    context->feed_live_upload();
    // The next take's upload has reached the peer, so any further request would be a resend.
    ASSERT_TRUE(ov::test::wait_until([&] { return transcription.uploads_started() == 2; }));
    transcription.resume_reading();
    const auto outcome = waiting.get();
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(uploads().size(), 2u) << "the first take's answer came from its live upload";

    // Second half: holding the peer again keeps the take waiting for its answer, so that the
    // cancel arrives in the middle of processing.
    transcription.hold_reading();
    auto cancelled = record(pcm_of(20));
    auto stopping = std::async(std::launch::async, [&] { return process(cancelled); });
    ASSERT_TRUE(ov::test::wait_until([&] { return client->current_upload() == nullptr; }));
    // The flag goes first, so that whatever the cancelled source wakes already finds the take
    // marked as cancelled. In the other order the broken wait could be seen before the reason for
    // it.
    cancelled.slot.cancelled->store(true);   // the cancel hotkey during processing
    cancelled.slot.source.cancel();
    const auto ended = stopping.get();
    EXPECT_FALSE(ended.succeeded);
    // A cancel is neither a success nor a failure, so there is nothing to report or keep. The one
    // inserted text below belongs to the first take.
    EXPECT_FALSE(ended.failure);
    transcription.resume_reading();
    EXPECT_EQ(inserter->texts().size(), 1u);
}

TEST_F(ProcessingTest, TakesWithNothingLiveNothingToSendOrCancelledEndQuietly)
{
    // The feeder had not opened the upload when the take stopped: the whole take goes, noted.
    feed->begin_take();
    // The take was begun but no upload opened, and the job has no slot from the feed. The single
    // upload counted below is therefore the whole take, and the trace gets the same note as after
    // a failed live upload.
    auto unopened = job(pcm_of(20));
    auto outcome = process(unopened);
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(uploads().size(), 1u);
    EXPECT_EQ(unopened.trace->copy().notes, (std::vector<std::string>{"E-TRX-01"}));

    // A silent take of 0.4 s is not sent at all.
    auto silent = record(pcm_of(20));
    // The flag alone decides: the samples themselves count up and are not silent. 20 frames of 20
    // ms give the 0.4 s in the log line.
    silent.silent = true;
    outcome = process(silent);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(logged(ov::log::Level::Info, "No transcript: no-speech (audio 0.4s) [E-TRX-05]"), 1u);
    EXPECT_EQ(notifications().back().first, "Orvane: No speech detected");

    // A take cancelled before processing: only the indicator hears of it.
    const auto before = notifications().size();
    auto cancelled = record(pcm_of(20));
    cancelled.slot.cancelled->store(true);
    outcome = process(cancelled);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(notifications().size(), before);
    EXPECT_EQ(indicator->calls().back(), "indicator-session-7 complete processing-complete");
}

TEST_F(ProcessingTest, AReplyCommandToABusyServiceFailsAsACommandAndKeepsItsTranscript)
{
    // The leading "Reply:" turns the transcript into a command, which goes on to the AI service
    // once transcription has succeeded.
    transcription.reply_with(ov::test::ScriptedReply{.body = R"({"type":"transcription","text":"Reply: say yes"})"});
    service.on("POST", "/api/ai/process-ai", [](const ov::test::RecordedRequest&) {
        return ov::test::ScriptedReply{.status = 503, .body = "busy"};
    });
    const auto outcome = process(record(pcm_of(10)));
    EXPECT_EQ(service.requests_to("/api/ai/process-ai").size(), 4u) << "the first attempt and three retries";
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, FailureReason::Command);
    EXPECT_EQ(outcome.failure->message, "Backend service temporarily unavailable. Please try again.");
    // The transcript exists, so the failure concerns the command and not the recording. Treating
    // it as offline would have the audio sent again for a text that is already there.
    EXPECT_EQ(outcome.text, "Reply: say yes") << "a take with text is not filed as offline";
    EXPECT_FALSE(outcome.offline);
    EXPECT_TRUE(named("transcription-complete").empty());
    EXPECT_TRUE(inserter->texts().empty());
}

TEST_F(ProcessingTest, SpokenCommandsAreAnsweredOrEndWithoutInsertingTheDictation)
{
    ov::test::StandInAi ai{service};
    // The spaces around the answer show two treatments: they stay in the event's text, while the
    // inserted text is trimmed. Unlike a dictation, the answer gets no trailing space.
    ai.answer_with("  Yes, Thursday works.  ");
    transcription.reply_next({.body = R"({"type":"transcription","text":"Reply: say yes, Thursday works"})"});
    auto outcome = process(record(pcm_of(10)));
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_EQ(inserter->texts(), (std::vector<std::string>{"Yes, Thursday works."}));
    ASSERT_EQ(named("transcription-complete").size(), 1u);
    EXPECT_EQ(named("transcription-complete")[0].payload,
              (Json{{"text", "  Yes, Thursday works.  "},
                    {"originalTranscription", "Reply: say yes, Thursday works"},
                    {"aiMode", "reply"},
                    {"takeId", 1'765'000'000'123ull}}));
    const auto sent = service.requests_to("/api/ai/process-ai");
    ASSERT_EQ(sent.size(), 1u);
    // The word that marks the command and its colon are cut off, and the rest of the sentence is
    // the prompt.
    EXPECT_EQ(Json::parse(sent[0].body)["options"]["prompt"], "say yes, Thursday works");
    // Counts the trimmed answer: "Yes, Thursday works." has 20 characters.
    EXPECT_EQ(logged(ov::log::Level::Info, "command ok: reply, 20 chars, total "), 1u);

    // A rewrite with nothing selected inserts nothing and asks nothing of the service.
    transcription.reply_next({.body = R"({"type":"transcription","text":"Rewrite, shorter please"})"});
    outcome = process(record(pcm_of(10)));
    // Succeeded here means that the take was transcribed, not that something was inserted. The
    // missing selection is reported in the log instead, and the counts below stay at the one text
    // and the one AI request of the first half.
    EXPECT_TRUE(outcome.succeeded);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(inserter->texts().size(), 1u);
    EXPECT_EQ(service.requests_to("/api/ai/process-ai").size(), 1u);
    EXPECT_EQ(logged(ov::log::Level::Error,
                     "Rewrite needs selected text; none captured in an unknown app (copy-failed, 0 attempts) [E-SEL-03]"),
              1u);
    EXPECT_EQ(logged(ov::log::Level::Warn, "dictation failed [E-SEL-03]"), 1u);
    EXPECT_EQ(indicator->calls().back(), "indicator-session-7 complete processing-complete");
}

TEST_F(ProcessingTest, ACommandThatFindsTheSessionGoneEndsTheIndicatorAndKeepsItsTranscript)
{
    // Affects the session port alone. The upload still finds its token in auth, so the take gets
    // its text and the command is the step that is refused.
    commands_signed_in = false;
    transcription.reply_next({.body = R"({"type":"transcription","text":"Reply: yes"})"});
    const auto outcome = process(record(pcm_of(10)));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->reason, FailureReason::SignedOut);
    EXPECT_EQ(outcome.failure->message, "Your session expired. Please sign in again.");
    EXPECT_EQ(outcome.text, "Reply: yes");
    // Differs from the upload that ends signed out, where the indicator hears nothing: this take
    // has its text, so nothing is kept and the indicator is told that processing is over.
    EXPECT_EQ(indicator->calls(), (std::vector<std::string>{"indicator-session-7 complete processing-complete"}));
    EXPECT_EQ(logged(ov::log::Level::Warn, "recording kept for retry after sign-in"), 0u)
        << "nothing is kept for a take that has its text";
}

TEST_F(ProcessingTest, InsertionFailuresAreShownOnTheIndicatorWhenTheyCanBe)
{
    struct Case {
        InsertFailure failure;
        std::optional<std::string> notice;   // as the indicator page gets it
        std::string body;
    };
    // Row by row: an unspecified failure gives no notice on the indicator, just the general
    // notification. A target run as administrator gets fixed words there, while "blocked" goes to
    // the notification. " editor-1 " is trimmed and, lacking a name, becomes "this app". A blank
    // id leaves out the offer to type in that app, even though a name is known.
    const Case cases[] = {
        {{}, std::nullopt, "Could not insert text into the focused application. Check insertion mode and try again."},
        {{.kind = InsertFailure::Kind::ElevatedTarget, .message = "blocked", .app_name = " "},
         R"({"kind":"windows-admin-target","title":"Paste blocked","body":"The target app is running as administrator. )"
         R"(Run Orvane as administrator to paste here.","durationMs":7000})",
         "blocked"},
        {insert_failed_text(std::nullopt, " editor-1 ", ""),
         R"({"kind":"generic","title":"Text insertion failed","body":"Could not insert text into the focused )"
         R"(application.","durationMs":9000,"action":{"type":"useTypeModeForApp","targetId":"editor-1",)"
         R"("targetName":"this app","label":"Always type in this app"}})",
         "Could not insert text into the focused application."},
        {insert_failed_text("Nope", "  ", "Editor"),
         R"({"kind":"generic","title":"Text insertion failed","body":"Nope","durationMs":9000})", "Nope"},
    };
    for (const auto& c : cases) {
        notices.clear();
        // The indicator's list is not cleared between rows, so the count is taken anew. One more
        // call is expected per take: a notice takes the place of the completion and does not come
        // in addition to it.
        const auto before = indicator->calls().size();
        inserter->outcome = {.succeeded = false, .method = "", .notes = {}, .error_code = std::nullopt,
                             .failure = c.failure};
        const auto outcome = process(record(pcm_of(10)));
        EXPECT_TRUE(outcome.succeeded) << "transcribed: nothing is kept";
        // Being transcribed and having landed are separate facts. A failed insertion leaves the
        // first true, so the recording is not kept for a retry, and makes the second false.
        EXPECT_FALSE(outcome.landed()) << "nothing went in";
        const auto calls = indicator->calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back(), c.notice ? "indicator-session-7 notice " + *c.notice
                                         : "indicator-session-7 complete processing-complete");
        ASSERT_EQ(notifications().size(), 1u);
        EXPECT_EQ(notifications()[0], (std::pair<std::string, std::string>{"Orvane: Text insertion failed", c.body}));
    }
    // One line for each of the four rows, whichever way the user was told.
    EXPECT_EQ(logged(ov::log::Level::Warn, "dictation failed [E-INS-01]"), 4u);
}

TEST(TranscriptionFailureKind, ASignInServiceNeverReachedOrTimedOutIsTheNetworkWhateverItsWords)
{
    using ov::backend::AuthError;
    using ov::backend::FailureKind;
    using Error = ov::backend::TranscriptionError;
    // The no_reply and timed_out flags decide, not the message. "HTTP 504 gateway_timeout" is a
    // network failure because its flag is set, while "HTTP 400 connection_timeout" has no flag and
    // falls to NoSpeech, the kind these rows give to answers that are not about the network.
    const struct {
        const char* name;
        AuthError auth;
        FailureKind kind;
    } cases[] = {
        {"no reply, whatever the text",
         {.kind = AuthError::Kind::Failed, .message = "refresh", .no_reply = true},
         FailureKind::Network},
        {"its gateway timed out",
         {.kind = AuthError::Kind::Failed, .message = "HTTP 504 gateway_timeout", .timed_out = true},
         FailureKind::Network},
        {"it timed out on the request",
         {.kind = AuthError::Kind::Failed, .message = "HTTP 408", .timed_out = true},
         FailureKind::Network},
        {"an answer without such a status",
         {.kind = AuthError::Kind::Failed, .message = "HTTP 500"},
         FailureKind::NoSpeech},
        {"an answer whose own code speaks of a timeout",
         {.kind = AuthError::Kind::Failed, .message = "HTTP 400 connection_timeout"},
         FailureKind::NoSpeech},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_kind_of(Error::auth_failed(c.auth)), c.kind) << c.name;
}

// The service's refusal is sorted by what the reply was, not by the words it
// chose: a refusal that mentions a timeout is no lost connection.
TEST(TranscriptionFailureKind, ARefusalIsKeptOnlyWhenTheServiceSaysItCouldNotProcessTheAudio)
{
    using ov::backend::FailureKind;
    using ov::backend::RetryClass;
    // The phrase about failing to process the audio is found in any letter case, and it alone
    // changes the kind to Service, which means the take is kept. An empty body is a plain refusal
    // that is not retried.
    const struct {
        const char* body;
        FailureKind kind;
        RetryClass retry;
    } cases[] = {
        {R"({"error":"Upload timeout: the recording is too long"})", FailureKind::NoSpeech, RetryClass::NotRetryable},
        {R"({"error":"No connection between the recording and an account"})", FailureKind::NoSpeech,
         RetryClass::NotRetryable},
        {R"({"error":"The service FAILED TO PROCESS THE AUDIO"})", FailureKind::Service, RetryClass::KeepFailed},
        {"", FailureKind::NoSpeech, RetryClass::NotRetryable},
    };
    for (const auto& c : cases) {
        // A 413 must come back as an error. The assertion also protects the lines after it, which
        // read the error from the reply.
        const auto reply = ov::backend::interpret_reply(413, c.body);
        ASSERT_FALSE(reply) << c.body;
        EXPECT_EQ(failure_kind_of(reply.error()), c.kind) << c.body;
        EXPECT_EQ(ov::backend::retry_class_for(failure_kind_of(reply.error())), c.retry) << c.body;
    }
    // Our own refusals and the service's gateway failures keep their kinds.
    EXPECT_EQ(failure_kind_of(ov::backend::TranscriptionError::refused("Re-transcription is not available")),
              FailureKind::NoSpeech);
    // A 502 is sorted by its status and becomes a network failure, although its body has the same
    // shape as the refusals above.
    const auto gateway = ov::backend::interpret_reply(502, R"({"error":"Bad gateway"})");
    ASSERT_FALSE(gateway);
    EXPECT_EQ(failure_kind_of(gateway.error()), FailureKind::Network);
}

// A failed take kept and retried for real: the stop flow's keep rules, the
// health probe against the stand-in and the retry's whole-take upload. Waits
// are a hundred times shorter, and the wall clock is the test's.
class RetryFlowTest : public ProcessingTest {
protected:
    // The base constructor has run build() before this is initialised, so the context is there.
    TakePipeline pipeline{context};

    RetryFlowTest()
    {
        // Made ahead of the kept takes, whose callbacks ask the controller for the processing
        // count and its tracker. The callbacks hold the fixture, not the controller, and look it
        // up when they run.
        controller = ov::app::RecordingController::create({});
        // Wires the kept-take logic to real parts where the tests depend on them: the scheduler,
        // the health probe over HTTP, the controller's count and the pipeline. Scheduled delays
        // are divided by 100, so 5 s become 50 ms and anything under 100 ms becomes zero. The wall
        // clock is not scaled; it moves when a test moves it.
        kept = KeptTakes::create({
            .wall_clock = [this] { return clock.load(); },
            .schedule = [this](std::chrono::milliseconds delay,
                               std::function<void()> work) { return scheduler(delay / 100, std::move(work)); },
            .notices = testing::make<testing::FakeNotices>([this](testing::FakeNotices& fake) {
                fake.on_notify = [this](const std::string& title, const std::string& body) {
                    notices.add(title, Json(body));
                };
                // Records the dialog and presses a button at once. The return value is an index
                // into the dialog's buttons, so 0 is the first one. The lock is there because the
                // dialog can be asked for on another thread than the one that reads shown().
                fake.on_dialog = [this](const ov::webview::DialogRequest& request) -> std::optional<std::size_t> {
                    std::lock_guard lock(mutex);
                    dialogs.push_back(request);
                    return answer;
                };
            }),
            // The session is ready for every retry.
            .session = testing::make<testing::FakeSession>([this](testing::FakeSession& session) {
                session.has = [this] { return auth->session_state().has_session(); };
            }),
            .service_reachable =
                [this] { return ov::backend::ai::probe_health(*http, service.base_url(), std::chrono::seconds(2)); },
            .indicator_reason = [](std::string_view) {},
            .recording_running = [] { return false; },
            .processing_count = [this] { return controller->processing_count(); },
            .process =
                [this](const RetryRequest& request) { return process_retry(pipeline, controller->tracker(), request); },
            .finish_processing = [this] { controller->finish_processing(); },
            .pause = [](std::chrono::milliseconds) {},
        });
    }

    // What the stop flow does with a take that did not succeed.
    void stop_flow(const TakeJob& take, const TakeOutcome& outcome)
    {
        // A success is reported first, and after any other end the keep rules decide about the
        // take. A failure is described to the user when no take is kept, as a kept one will be
        // tried again without asking. The retry is started in both cases, so a take kept earlier
        // also gets its chance after a success.
        if (outcome.succeeded) {
            kept->take_succeeded();
        } else {
            kept->apply_keep_rules(take, outcome);
            if (outcome.failure && !kept->has_kept_take())
                kept->describe_failure(*outcome.failure);
        }
        kept->start_kept_take_retry();
    }

    std::vector<ov::webview::DialogRequest> shown() const
    {
        std::lock_guard lock(mutex);
        return dialogs;
    }

    // A 1.5 s take that found the service unreachable, live and whole.
    TakeJob offline_take()
    {
        // Two replies, one for the live upload and one for the whole take. Both are used up by
        // process(), so a later retry meets the usual successful answer unless the test scripts
        // another.
        transcription.reply_next({.status = 502, .body = "Bad Gateway"});
        transcription.reply_next({.status = 502, .body = "Bad Gateway"});
        auto take = record(pcm_of(75));
        // Set by hand because the job's take object is empty. 75 frames of 20 ms are 1,500 ms,
        // which the retry dialog shows as "2s".
        take.take->duration_ms = 1500;
        const auto outcome = process(take);
        EXPECT_TRUE(outcome.offline);
        stop_flow(take, outcome);
        return take;
    }

    ov::test::StandInAi ai{service};
    // In milliseconds, and atomic since the retry may read it on a runtime thread while a test
    // moves it forward.
    std::atomic<std::uint64_t> clock{1'900'000'000'000};
    Scheduler scheduler = runtime_scheduler(runtime);
    std::shared_ptr<ov::app::RecordingController> controller;
    std::shared_ptr<KeptTakes> kept;
    // Index of the button that the dialog callback presses. By default it is the second one, so a
    // dialog nobody planned for does not start another attempt.
    std::optional<std::size_t> answer = 1;   // "Dismiss"
    mutable std::mutex mutex;
    std::vector<ov::webview::DialogRequest> dialogs;
};

TEST_F(RetryFlowTest, AnOfflineTakeIsSentAgainWholeOnceTheServiceAnswersItsHealthProbe)
{
    // The first two probes fail and a later one gets through, hence at least three probes below.
    // The take must not be uploaded again before then.
    ai.down_for(2);
    const auto take = offline_take();
    EXPECT_EQ(notifications().back(), (std::pair<std::string, std::string>{
                                        "Transcription paused",
                                        "We'll finish transcribing this recording when you're back online."}));
    ASSERT_TRUE(ov::test::wait_until([&] { return !kept->has_kept_take(); }, 30s));
    EXPECT_GE(ai.health_probes(), 3);
    const auto sent = uploads();
    // The live upload, the whole take and the retry. The third is compared with the take's PCM
    // because the retry has no live upload to draw on.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].body, text_of(*take.pcm)) << "the retry sends the whole take";
    EXPECT_EQ(inserter->texts(), (std::vector<std::string>{"The quick brown fox jumps over the lazy dog. "}));
    EXPECT_EQ(named("transcription-complete").back().payload["takeId"], take.take_id);
    EXPECT_EQ(logged(ov::log::Level::Info, "Auto-retrying kept recording"), 1u);
    EXPECT_EQ(logged(ov::log::Level::Info, "Retry succeeded"), 1u);
    EXPECT_TRUE(shown().empty());
}

TEST_F(RetryFlowTest, ARetryCancelledWhileItUploadsLeavesTheTakeKeptAndShowsNothing)
{
    offline_take();
    // Set after the two failed uploads, so that the retry is the one held. The third upload to
    // start is the retry, and with its body unread it stays in progress for the cancel.
    transcription.hold_reading();
    ASSERT_TRUE(ov::test::wait_until([&] { return transcription.uploads_started() == 3; }, 30s));
    // Must come before the cancel. The take stays kept afterwards, and with a healthy service the
    // next probe would succeed and send it again, which would spoil the checks below.
    ai.set_up(false);   // later probes find nobody, so the take stays put
    controller->cancel_recording_or_processing("the cancel hotkey");
    // Back at zero, the cancelled retry has ended and released its place. The checks that nothing
    // was shown or inserted would prove little before that.
    ASSERT_TRUE(ov::test::wait_until([&] { return controller->processing_count() == 0; }, 30s));
    transcription.resume_reading();
    EXPECT_TRUE(kept->has_kept_take());
    EXPECT_EQ(logged(ov::log::Level::Info, "Retry succeeded"), 0u);
    EXPECT_EQ(logged(ov::log::Level::Error, "Retry failed"), 0u);
    EXPECT_TRUE(inserter->texts().empty());
    EXPECT_TRUE(shown().empty());
    // Lets go of the kept take, so that no further probes are made for it while the fixture is
    // taken down.
    kept->clear_kept_recording();
}

TEST_F(RetryFlowTest, AServiceGoneLongerThanTheWindowAsksTheUserWhoRetriesOrDismisses)
{
    for (const std::size_t choice : {0u, 1u}) {
        SCOPED_TRACE(choice == 0 ? "Retry now" : "Dismiss");
        dialogs.clear();
        answer = choice;
        // Down before the take fails; otherwise the automatic retry could finish the take before a
        // dialog is due.
        ai.set_up(false);
        const auto before = uploads().size();
        offline_take();
        // A probe shows that the automatic retry is under way. The clock is moved after that, so
        // the window runs out during the retry and not before it has begun.
        ASSERT_TRUE(ov::test::wait_until([&] { return ai.health_probes() > 0; }, 30s));
        clock += 120'001;   // the automatic window is over
        ASSERT_TRUE(ov::test::wait_until([&] { return !shown().empty(); }, 30s));
        const auto notice = shown()[0];
        EXPECT_EQ(notice.title, "Retry transcription");
        EXPECT_EQ(notice.message, "Your recording (2s) couldn't be transcribed due to a connection issue.");
        EXPECT_EQ(notice.detail, "You can retry transcription when you're back online.");
        EXPECT_EQ(notice.buttons, (std::vector<std::string>{"Retry now", "Dismiss"}));
        // The service is back in both rounds. For "Retry now" this lets the upload through; for
        // "Dismiss" it shows that the take was dropped by choice and not for want of a connection.
        ai.set_up(true);
        ASSERT_TRUE(ov::test::wait_until([&] { return !kept->has_kept_take(); }, 30s));
        // Two uploads from the failing take, and a third if the user retried. The first round goes
        // from 0 to 3 and the second from 3 to 5.
        EXPECT_EQ(uploads().size(), before + 2 + (choice == 0 ? 1 : 0));
    }
    EXPECT_EQ(inserter->texts().size(), 1u) << "only the retried take was inserted";
}

TEST_F(RetryFlowTest, AFailedReplyCommandIsNotKeptAndShowsTheServiceStartingUp)
{
    transcription.reply_with(ov::test::ScriptedReply{.body = R"({"type":"transcription","text":"Reply: say yes"})"});
    // Four replies cover the first attempt and its three retries. The dialog is then answered with
    // "Cancel", the default button here, so no fifth request is expected.
    ai.script(std::vector<ov::test::ScriptedReply>(4, ov::test::StandInAi::failure(503, "busy")));
    const auto take = record(pcm_of(10));
    const auto outcome = process(take);
    stop_flow(take, outcome);
    ASSERT_TRUE(ov::test::wait_until([&] { return !shown().empty(); }, 30s));
    // The transcript exists, so the keep rules do not hold on to the take. That is what lets
    // stop_flow() go on to describe the failure in a dialog.
    EXPECT_FALSE(kept->has_kept_take());
    EXPECT_EQ(shown()[0].title, "Service starting up");
    EXPECT_EQ(shown()[0].message, "The transcription service is starting up. This may take a moment on the first "
                                  "request. Please try again.");
    EXPECT_EQ(shown()[0].buttons, (std::vector<std::string>{"Try again", "Cancel"}));
}

TEST_F(ProcessingTest, AnAnswerToTheLanguageQuestionSendsTheTakeAgainInThatLanguage)
{
    auto processing = take_heard_in_another_language();
    ASSERT_TRUE(ov::test::wait_until([&] { return prompts->has_pending_prompt(); }, 10s));
    // Waiting for zero seconds just asks whether process() has returned. It has not, so the
    // question really holds the take back and nothing has been inserted yet.
    EXPECT_EQ(processing.wait_for(0s), std::future_status::timeout) << "the take waits for the answer";
    EXPECT_EQ(logged(ov::log::Level::Info, "Asked user to confirm language (heard en, expected de, fr)"), 1u);
    EXPECT_TRUE(inserter->texts().empty());

    // Queued before the answer is given, because the answer sets off the second upload. This text
    // ends in a full stop and the first one did not, so the inserted text shows which transcript
    // was used.
    transcription.reply_next(
        {.body = R"({"type":"transcription","text":"Bonjour tout le monde.","detectedLanguage":"fr"})"});
    // The answer has to name the indicator session of the waiting take, the one job() gives to
    // every take.
    prompts->on_language_confirm_select("indicator-session-7", "fr");
    const auto outcome = processing.get();
    EXPECT_TRUE(outcome.landed()) << "the answer's text went in";
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].query_value("language"), "fr");
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(inserter->texts(), (std::vector<std::string>{"Bonjour tout le monde. "}));
    EXPECT_FALSE(prompts->has_pending_prompt());
}

TEST_F(ProcessingTest, AnAnswerThatGivesNoTranscriptIsToldAsCouldNotTranscribeAndInsertsNothing)
{
    auto processing = take_heard_in_another_language();
    ASSERT_TRUE(ov::test::wait_until([&] { return prompts->has_pending_prompt(); }, 10s));

    // A successful reply with an empty text: the service answered, but there is nothing to insert.
    // The first transcript is not used in its place.
    transcription.reply_next({.body = R"({"type":"transcription","text":""})"});
    prompts->on_language_confirm_select("indicator-session-7", "fr");
    const auto outcome = processing.get();
    EXPECT_FALSE(outcome.landed());
    EXPECT_TRUE(outcome.answer_not_transcribed);
    EXPECT_TRUE(inserter->texts().empty());
    // Built with the same to_json() that the recording indicator uses, so the two strings agree in
    // field order and in which fields are left out.
    const auto notice =
        to_json(InsertionFailureNotice{.kind = "generic",
                                       .title = "Couldn't transcribe",
                                       .body = "We couldn't re-transcribe that recording. Nothing was inserted.",
                                       .duration_ms = 3500});
    const auto calls = indicator->calls();
    // Looks for exactly one such line anywhere in the list, since the question itself may have led
    // to other calls on the indicator.
    EXPECT_EQ(std::ranges::count(calls, "indicator-session-7 notice " + notice.dump()), 1)
        << ::testing::PrintToString(calls);
}

TEST_F(PlatformProcessingTest, ADictationIsPastedThroughThePlatformAndThePagesHearOfItAfterwards)
{
    std::size_t told_before_paste = 0;
    // Runs at the moment of the paste and notes how many preference events the pages have had.
    // Zero then and one afterwards shows that the event follows the paste.
    platform->on_paste = [&] { told_before_paste = named("paste-preferences-updated").size(); };
    const auto outcome = process(take_in_window());

    EXPECT_TRUE(outcome.succeeded);
    const auto text = std::string("The quick brown fox jumps over the lazy dog. ");
    const auto& calls = platform->calls;
    // Has to come first: position() gives the number of calls for a missing one, so this shows
    // that the paste happened. The comparisons after it chain back from the paste, so focus,
    // backup and clipboard write must all be there and in this order. A backup made after the
    // write would save the dictated text instead of the user's clipboard.
    ASSERT_LT(position("paste:Default"), static_cast<std::ptrdiff_t>(calls.size())) << ::testing::PrintToString(calls);
    EXPECT_LT(position("focus:0x4a00007:force"), position("backup"));
    EXPECT_LT(position("backup"), position("set-clipboard:" + text));
    EXPECT_LT(position("set-clipboard:" + text), position("paste:Default"));
    EXPECT_EQ(told_before_paste, 0u);
    EXPECT_EQ(named("paste-preferences-updated").size(), 1u);
    EXPECT_EQ(context->last_transcription(), text);
    // The restore is put off until the paste has had time to read the clipboard. Running the
    // manual clock lets it happen at once, without a real wait.
    time.run_everything();
    EXPECT_EQ(platform->count("restore"), 1u) << "the user's clipboard comes back";
}

TEST_F(PlatformProcessingTest, ARewriteCommandReadsTheSelectionThroughThePlatformAndPastesTheAnswer)
{
    ov::test::StandInAi ai{service};
    ai.answer_with("Short.");
    // The platform already offers the selected text as its primary selection. It is read from
    // there, so no copy is made for it, as the count below confirms.
    platform->primary_text = "A very long sentence that goes on.";
    transcription.reply_next({.body = R"({"type":"transcription","text":"Rewrite, shorter please"})"});
    const auto outcome = process(take_in_window());

    EXPECT_TRUE(outcome.succeeded);
    const auto sent = service.requests_to("/api/ai/process-ai");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body)["options"]["selectedText"], "A very long sentence that goes on.")
        << sent[0].body;
    EXPECT_LT(position("read-primary"), position("set-clipboard:Short."));
    EXPECT_EQ(platform->count("copy"), 0u) << "the selection was there without a copy";
    // The answer goes through the same paste path as a dictation, and is pasted once. No space is
    // added to it: the clipboard gets exactly "Short.".
    EXPECT_EQ(platform->count("paste:"), 1u);
}

TEST_F(PlatformProcessingTest, AReplyCommandSendsThePlatformsClipboardAlong)
{
    ov::test::StandInAi ai{service};
    ai.answer_with("Yes, Thursday works.");
    // The clipboard holds the message to be answered. It travels in the request as context, next
    // to the spoken prompt, and must be read before the answer is put on the clipboard.
    platform->clipboard_text = "Are you free on Thursday?";
    transcription.reply_next({.body = R"({"type":"transcription","text":"Reply: say yes"})"});
    const auto outcome = process(take_in_window());

    EXPECT_TRUE(outcome.succeeded);
    const auto sent = service.requests_to("/api/ai/process-ai");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body)["options"]["clipboardContent"], "Are you free on Thursday?") << sent[0].body;
    EXPECT_EQ(platform->count("set-clipboard:Yes, Thursday works."), 1u);
}

} // namespace
} // namespace ov::app::recording
