// The quit watchdog and the quit request, each case in a child process on the
// rig's display: the watchdog ends an exit that hangs anywhere, every request
// has its own, and a request that finds the event loop gone ends the process
// at once unless the orderly exit is running; each time the run marker is gone
// and the status is 0.

#include "app/app_root.hpp"
#include "app/app_state.hpp"
#include "app/command_table/command_table.hpp"
#include "app/correction_setup.hpp"
#include "app/quit_request.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/hotkey_port.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "app/recording/processing/processing_context.hpp"
#include "app/run_marker.hpp"
#include "core/async/runtime.hpp"
#include "core/async/workers.hpp"
#include "core/log/diagnostics_log.hpp"
#include "platform/system/audio_mute_holder.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"
#include "webview/main_thread.hpp"

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace ov::app {
namespace {

using namespace std::chrono_literals;

// Stands in for a request with no deadline of its own, such as a portal dialog
// left open: it does not heed the stop the exit asks of it, for far longer
// than the watchdog's limit.
void hold_a_process_thread()
{
    ov::core::async::process_workers().start("ov-held", [] {
        std::mutex mutex;
        std::condition_variable never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, 30s, [] { return false; });
    });
}

// The application's state as far as a quit request reaches it, and its root
// with no command registered; the event loop never runs.
struct QuitRig {
    explicit QuitRig(std::filesystem::path folder) { app.product_folder = std::move(folder); }
    bool toolkit = gtk_init_check(nullptr, nullptr);
    ov::core::async::Runtime runtime{{.workers = 1}};
    ov::webview::Application application{"com.orvane.quit-test"};
    ov::webview::Framework framework{{}};
    App app{.application = application, .framework = framework, .runtime = runtime};
    std::shared_ptr<App> state{&app, [](App*) {}};
    AppRoot root{state, command_table::CommandTable(framework.commands(), runtime, state)};
};

// The child of a death test runs the test again from its start, with a
// temporary folder of its own: the parent's folder reaches it by the environment.
constexpr const char* kFolderVariable = "ORVANE_QUIT_TEST_FOLDER";

class QuitRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv(kFolderVariable, dir.path().c_str(), 0); // the parent's value stands in the child
        folder = std::getenv(kFolderVariable);
        marker = folder / kRunMarkerName;
        std::ofstream(marker) << "{}";
    }
    void TearDown() override { ::unsetenv(kFolderVariable); }

    ov::test::DesktopRig rig{{.display = true}};
    ov::test::ScopedEnv env{rig.environment()};
    ov::test::TempDir dir;
    std::filesystem::path folder;
    std::filesystem::path marker;
    std::filesystem::path log_path() const { return folder / "diagnostics.log"; }
};

TEST_F(QuitRequest, TheWatchdogEndsAnExitThatHangsJoiningTheProcessThreads)
{
    EXPECT_EXIT(
        {
            hold_a_process_thread();
            start_quit_watchdog(folder);
            std::exit(3); // the teardown of the process's threads hangs on the held one
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(QuitRequest, EveryQuitRequestHasOneAlsoWhenTheApplicationIsQuittingAlready)
{
    EXPECT_EXIT(
        {
            QuitRig rig(folder);
            rig.app.quitting = true; // as the update's restart leaves it
            hold_a_process_thread();
            request_quit(rig.app, "tray");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(QuitRequest, AQuitAfterTheEventLoopEndedExitsAtOnce)
{
    EXPECT_EXIT(
        {
            ov::log::install_log_file(*ov::log::LogFile::open(log_path()));
            QuitRig rig(folder);
            ov::webview::close_main_queue(); // the loop has ended for good
            request_quit(rig.app, "menu");
            ::_exit(3); // no teardown that could wait for the watchdog
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
    const std::string log = ov::test::read_file(log_path());
    EXPECT_NE(log.find("[ERROR] [app] Quit could not reach the event loop, which has ended; exiting now [E-SYS-04]"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Quit took longer than 2 s"), std::string::npos) << "not the watchdog: " << log;
}

// In the child: an application whose orderly exit meets a quit request (a
// page's quit_app task, late) once it has begun; the exit leaves `returned`
// behind once that request is back, and the child ends with 3.
[[noreturn]] void exit_with_a_late_quit(const std::filesystem::path& folder, const std::filesystem::path& returned)
{
    QuitRig rig(folder);
    rig.application.on_setup = [](ov::webview::Application& self, const std::vector<std::string>&) {
        self.exit_now(0);
    };
    rig.application.on_exit = [&] {
        request_quit(rig.app, "menu");
        std::ofstream(returned) << "yes";
        rig.root.stop();
    };
    char name[] = "quit-test";
    char* argv[] = {name, nullptr};
    rig.application.run(1, argv);
    disarm_quit_watchdogs();
    ::_exit(3);
}

// A late quit leaves the orderly exit to finish: the request comes back and
// the marker is removed by the exit, not cut short.
TEST_F(QuitRequest, AQuitWhileTheExitStepsRunLetsThemFinish)
{
    const auto returned = folder / "late-quit-returned";
    EXPECT_EXIT(
        {
            ov::log::install_log_file(*ov::log::LogFile::open(log_path()));
            exit_with_a_late_quit(folder, returned);
        },
        ::testing::ExitedWithCode(3), "");
    const std::string log = ov::test::read_file(log_path());
    EXPECT_TRUE(std::filesystem::exists(returned)) << log;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(log.find("[E-SYS-04]"), std::string::npos) << log;
}

// The orderly exit ends the recording before it restores muted playback, so
// a start that the stop ends leaves nothing muted behind the restore; the
// take's open language question ends with it.
TEST_F(QuitRequest, TheOrderlyExitStopsTheRecordingBeforeItRestoresTheSpeakers)
{
    QuitRig rig(folder);
    std::vector<std::string> steps;
    auto mute = std::make_shared<ov::platform::system::SpeakerMute>(ov::platform::system::MuteOperations{
        .mute = []() -> std::expected<ov::platform::system::MuteSnapshot, std::string> {
            return ov::platform::system::MuteSnapshot{};
        },
        .unmute = [&](const ov::platform::system::MuteSnapshot&) -> std::expected<void, std::string> {
            steps.emplace_back("restore speakers");
            return {};
        },
    });
    ASSERT_TRUE(mute->mute());
    auto tracker = std::make_shared<recording::TakeTracker>(
        std::make_shared<recording::IndicatorPort>(), std::make_shared<recording::ServiceHotkeys>([&](bool armed) {
            steps.emplace_back(armed ? "arm cancel key" : "disarm cancel key");
        }));
    tracker->set_cancel_hotkey_armed(true);
    auto processing = recording::ProcessingContext::create({});
    recording::TakeJob take;
    take.indicator_session = "indicator-session-1";
    (void)processing->language_prompts()->ask(take, {{"de", "German"}, {"fr", "French"}});
    rig.app.settings = std::make_shared<ov::core::ConfigManager>(folder / "config.json", "1.0.0");
    rig.app.language_prompts = processing->language_prompts();
    ASSERT_TRUE(rig.app.recording_controller.place(
        RecordingController::create({.settings = rig.app.settings, .mute = mute, .tracker = tracker})));

    rig.root.stop();
    EXPECT_EQ(steps, (std::vector<std::string>{"arm cancel key", "disarm cancel key", "restore speakers"}));
    EXPECT_FALSE(processing->language_prompts()->has_pending_prompt());
    EXPECT_TRUE(rig.app.quitting);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// An exit the framework asks for on its own (the last window closed) is
// refused until the application quits: the program keeps running in the background.
TEST_F(QuitRequest, AnExitTheFrameworkAsksForGoesAheadOnlyOnceTheApplicationQuits)
{
    QuitRig rig(folder);
    EXPECT_FALSE(rig.root.exit_allowed());
    rig.root.stop();
    EXPECT_TRUE(rig.root.exit_allowed());
}

// A text field whose search answers only when the test lets it, or after a
// minute; it does not heed the stop it is given.
class HeldFieldSearch {
public:
    CorrectionParts desktop()
    {
        CorrectionParts parts;
        parts.bus_available = [] { return true; };
        parts.find_field = [this](std::uint32_t, std::stop_token) {
            std::unique_lock lock(mutex_);
            searching_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, 60s, [&] { return released_; });
            searching_ = false;
            return std::unique_ptr<ov::core::desktop::TextAccessor>();
        };
        return parts;
    }
    bool searching()
    {
        std::lock_guard lock(mutex_);
        return searching_;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool searching_ = false;
    bool released_ = false;
};

TEST_F(QuitRequest, TheExitDoesNotWaitForTheCorrectionObserversTextField)
{
    QuitRig rig(folder);
    rig.app.settings = std::make_shared<ov::core::ConfigManager>(folder / "config.json", "1.0.0");
    const auto& app = rig.state;
    HeldFieldSearch field;
    app->correction = make_correction(*app, nullptr, field.desktop());
    app->correction->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    ASSERT_TRUE(ov::test::wait_until([&] { return field.searching(); }, 30s));

    rig.root.stop(); // on the main thread, as the event loop's end runs them
    EXPECT_TRUE(field.searching()) << "the exit waited for the correction observer";
    field.release();
    app->correction.reset();
}

} // namespace
} // namespace ov::app
