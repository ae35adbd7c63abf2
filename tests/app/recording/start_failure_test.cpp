/*
 * Drives a RecordingController through starts that cannot succeed and checks the state each one
 * leaves behind. EmptyHost offers no input device, so a start that gets as far as the audio still
 * fails, and counters in the host factories show whether it got that far. One parameterized test
 * compares the log, notification, indicator reason and events of a failure in the audio with one
 * in the mute. The other two cover a start refused before its audio and a quit that arrives while
 * the mute is still running.
 */
#include "app/recording/controller.hpp"
#include "app/recording/processing/processing_context.hpp"

#include "core/log/log.hpp"
#include "platform/system/audio_mute_holder.hpp"

#include "support/temp_dir.hpp"

#include "fake_ports.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace ov::app::recording {
namespace {

using namespace std::chrono_literals;
using ov::audio::HostError;

// A sound host without a single microphone.
class EmptyHost final : public ov::audio::AudioHost {
public:
    ov::audio::HostKind kind() const override { return ov::audio::HostKind::Alsa; }
    // Having no default device is a successful answer holding nullopt, not an error, so the caller
    // has to tell the two apart.
    std::expected<std::optional<std::string>, HostError> default_input_device() override { return std::nullopt; }
    // The empty braces build a successful result that holds an empty list.
    std::expected<std::vector<ov::audio::HostDevice>, HostError> input_devices() override { return {}; }
    std::expected<ov::audio::InputConfig, HostError> default_input_config(const std::string&) override
    {
        return std::unexpected(HostError{ov::audio::HostErrorKind::DeviceNotAvailable, "none"});
    }
    // Fails like the default config above, so a caller that skips the device queries and opens a
    // stream by name gets no microphone either.
    std::expected<std::unique_ptr<ov::audio::InputStream>, HostError>
    open_input(const std::string&, const ov::audio::StreamConfig&, ov::audio::DataCallback, ov::audio::ErrorCallback) override
    {
        return std::unexpected(HostError{ov::audio::HostErrorKind::DeviceNotAvailable, "none"});
    }
};

// Keeps the reasons the indicator was given for ending a session.
class ReasonIndicator final : public IndicatorPort {
public:
    // Kept in call order with repeats, so a session ended twice shows up as two entries.
    std::vector<std::string> reasons;
    void end_session(const std::optional<std::string>&, std::string_view reason) override
    {
        // The view is copied into an owned string, because the text it points at may be gone by
        // the time the test reads it.
        reasons.emplace_back(reason);
    }
};

// One cause of failure and its expected traces. The kind goes into the error log line and the text
// is the whole notification body: "mute-failed" is looked for as "Recording failed to start:
// mute-failed [E-AUD-02]".
struct FailureCase {
    const char* name;
    bool mute_fails;
    std::string kind;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. It makes a failing case print its name instead of a dump of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class StartFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartFailure, EndsIdleWithTheReasonLoggedAndShown)
{
    const auto& c = GetParam();
    ov::test::TempDir dir;
    auto settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<std::string> events;
    auto indicator = std::make_shared<ReasonIndicator>();
    // Refers into the indicator, which the local shared pointer keeps alive to the end of the
    // test.
    const auto& reasons = indicator->reasons;
    std::atomic<int> opened{0};
    RecordingContext context{
        .settings = settings,
        .audio_host =
            [&] {
                ++opened;
                return std::make_shared<EmptyHost>();
            },
        .session = std::make_shared<testing::FakeSession>(),
        .notices = testing::make<testing::FakeNotices>([&](testing::FakeNotices& notices) {
            // These callbacks hold references to the locals above, which are declared before the
            // context and the controller and so outlive both.
            notices.on_emit = [&](std::string_view name, const nlohmann::ordered_json&) { events.emplace_back(name); };
            notices.on_notify = [&](const std::string& title, const std::string& body) {
                notifications.emplace_back(title, body);
            };
        }),
    };
    context.tracker = std::make_shared<TakeTracker>(indicator);
    // Without a failing mute the context gets no mute at all, so the no_microphone case can only
    // fail at the audio.
    if (c.mute_fails)
        context.mute = std::make_shared<ov::platform::system::SpeakerMute>(ov::platform::system::MuteOperations{
            .mute = []() -> std::expected<ov::platform::system::MuteSnapshot, std::string> {
                // This detail appears in neither expected text: the log is checked for the kind,
                // and the notification must equal the fixed sentence of the case.
                return std::unexpected("no server");
            },
            .unmute = [](const ov::platform::system::MuteSnapshot&) -> std::expected<void, std::string> { return {}; },
        });
    auto controller = RecordingController::create(std::move(context));

    ov::log::Capture logs;
    EXPECT_FALSE(controller->begin_recording());
    EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Recording failed to start: " + c.kind + " [E-AUD-02]"));
    // Comparing the whole list also proves that the user is notified exactly once.
    EXPECT_EQ(notifications, (std::vector<std::pair<std::string, std::string>>{{"Recording error", c.text}}));
    EXPECT_EQ(reasons, std::vector<std::string>{"start-recording-error"});
    EXPECT_EQ(std::ranges::count(events, "recording-started"), 0);
    // The stop event is sent once even though no started event came before it, so a listener must
    // cope with a stop on its own.
    EXPECT_EQ(std::ranges::count(events, "stop-audio-recording"), 1);
    EXPECT_EQ(opened, c.mute_fails ? 0 : 1);   // a failed mute leaves the microphone closed
    EXPECT_FALSE(controller->is_recording());
    EXPECT_FALSE(controller->is_recording_starting());
    EXPECT_EQ(controller->flags().started_at_ms, 0u);
}

// The last argument turns each name into the test's suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Causes, StartFailure,
    ::testing::Values(
        FailureCase{"no_microphone", false, "no-mic",
                    "Audio recording failed: No microphone found. Please connect a microphone and try again."},
        FailureCase{"mute", true, "mute-failed",
                    "Could not mute your speakers. Please try again or turn off automatic speaker muting in Settings."}),
    [](const auto& info) { return std::string(info.param.name); });

// A start refused before its audio (a start hook is set and the hotkey was
// already let go) still supersedes the language question an older take left open.
TEST(StartRefusedEarly, SupersedesTheOpenLanguageQuestion)
{
    ov::test::TempDir dir;
    auto settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    settings->update(
        [](ov::core::UserConfig& user, auto&) {
            user.hooks.hooks.push_back({.id = "h",
                                        .name = std::nullopt,
                                        .trigger = ov::core::HookTrigger::BeforeStart,
                                        .os = ov::core::HookOs::Linux,
                                        .command = "true",
                                        .enabled = true});
        },
        ov::core::SaveMode::ChangeOnly);
    // The feed below is given this same context, which is how the controller's start can reach the
    // question asked here.
    auto processing = ProcessingContext::create({});
    TakeJob older;
    older.indicator_session = "indicator-session-1";
    const auto question = processing->language_prompts()->ask(older, {{"de", "German"}, {"fr", "French"}});
    // Without this check the last expectation would also pass if no question had ever been opened.
    ASSERT_TRUE(processing->language_prompts()->has_pending_prompt());
    auto controller = RecordingController::create({
        .settings = settings,
        .live_upload = std::make_shared<LiveUploadFeed>(processing),
        .audio_host = [] { return std::make_shared<EmptyHost>(); },
        .session = std::make_shared<testing::FakeSession>(),
    });
    ov::log::Capture logs;
    EXPECT_FALSE(controller->begin_recording());
    // EmptyHost would make the start return false as well, so this line is what shows that it was
    // cancelled early and did not fail at the audio.
    EXPECT_TRUE(logs.contains(ov::log::Level::Info, "Recording start cancelled after "));
    EXPECT_FALSE(processing->language_prompts()->has_pending_prompt());
}

// A cancel during the start and then a quit, while the start still mutes the
// speakers: the quit keeps the stop, so the microphone is never opened, and the
// quit's restore waits for the mute under way and undoes it.
TEST(QuitDuringAStart, KeepsItsStopAndRestoresTheMuteStillUnderWay)
{
    ov::test::TempDir dir;
    auto settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "settings.json", "1.0.0");
    settings->update([](ov::core::UserConfig& user, auto&) { user.muteSystemAudioDuringRecording = true; },
                     ov::core::SaveMode::ChangeOnly);
    // Guards both flags below. The mute sets muting and waits for let_go, while the test does the
    // reverse, and both share one condition variable.
    std::mutex mutex;
    std::condition_variable changed;
    bool muting = false, let_go = false;
    std::atomic<int> unmuted{0}, opened{0};
    auto mute = std::make_shared<ov::platform::system::SpeakerMute>(
        ov::platform::system::MuteOperations{
            .mute = [&]() -> std::expected<ov::platform::system::MuteSnapshot, std::string> {
                std::unique_lock lock(mutex);
                muting = true;
                changed.notify_all();
                // Waiting releases the mutex, so the test can see muting and later set let_go
                // while the mute stays unfinished.
                changed.wait(lock, [&] { return let_go; });
                // The mute reports success, so there is something for the restore to undo.
                return ov::platform::system::MuteSnapshot{};
            },
            .unmute = [&](const ov::platform::system::MuteSnapshot&) -> std::expected<void, std::string> {
                ++unmuted;
                return {};
            },
        },
        std::chrono::seconds(30));
    auto controller = RecordingController::create({
        .settings = settings,
        .audio_host =
            [&] {
                ++opened;
                return std::make_shared<EmptyHost>();
            },
        .mute = mute,
        .session = std::make_shared<testing::FakeSession>(),
    });
    // Runs on its own thread because the call blocks inside the mute until let_go is set.
    auto start = std::async(std::launch::async, [&] { return controller->begin_recording(); });
    {
        std::unique_lock lock(mutex);
        // Cancel and quit must not run before the mute has begun. The predicate also covers a
        // notification sent before this wait starts.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return muting; }));
    }
    controller->cancel_recording_or_processing("the cancel hotkey");
    controller->on_quit();
    auto restore = std::async(std::launch::async, [&] {
        // The mute goes on only once the quit's restore is being asked for.
        {
            std::lock_guard lock(mutex);
            let_go = true;
        }
        changed.notify_all();
        controller->restore_speakers_at_quit();
        // Read as soon as the restore returns, so a count of 1 means it waited for the unmute and
        // did not leave it for later.
        return unmuted.load();
    });
    EXPECT_EQ(restore.get(), 1) << "the quit restored what the mute under way silenced";
    EXPECT_FALSE(start.get());
    // Checked after the start has returned, so an opening late in the start would be counted too.
    EXPECT_EQ(opened, 0) << "the microphone was opened after the quit";
}

} // namespace
} // namespace ov::app::recording
