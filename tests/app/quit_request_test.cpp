// The quit watchdog and the quit request, each case in a child process on the
// rig's display: the watchdog ends an exit that hangs anywhere, every request
// has its own, and a request that finds the event loop gone ends the process
// at once; each time the run marker is gone and the status is 0.

#include "app/app_state.hpp"
#include "app/quit.hpp"
#include "app/run_marker.hpp"
#include "core/async/runtime.hpp"
#include "core/async/workers.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"
#include "webview/main_thread.hpp"

#include "support/desktop_rig.hpp"
#include "support/temp_dir.hpp"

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

// The application's state as far as a quit request reaches it; the event loop never runs.
struct QuitRig {
    explicit QuitRig(std::filesystem::path folder) { app.product_folder = std::move(folder); }
    bool toolkit = gtk_init_check(nullptr, nullptr);
    ov::core::async::Runtime runtime{{.workers = 1}};
    ov::webview::Application application{"com.orvane.quit-test"};
    ov::webview::Framework framework{{}};
    App app{.application = application, .framework = framework, .runtime = runtime};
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
            QuitRig rig(folder);
            ov::webview::close_main_queue(); // the loop has ended for good
            hold_a_process_thread();
            request_quit(rig.app, "menu");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The orderly exit runs each part's step once, in its order: the recording is
// stopped before muted playback is restored, so a start that the stop ends
// leaves nothing muted behind the restore.
TEST_F(QuitRequest, TheOrderlyExitStopsTheRecordingBeforeItRestoresTheSpeakers)
{
    QuitRig rig(folder);
    std::vector<std::string> steps;
    const auto step = [&](const char* name) { return [&steps, name] { steps.emplace_back(name); }; };
    auto& exit = rig.app.exit_steps;
    exit.restore_speakers = step("restore speakers");
    exit.quiet_indicator = step("quiet indicator");
    exit.install_pending_update = step("install update");
    exit.stop_correction_observer = step("stop correction");
    exit.stop_recording = step("stop recording");
    run_exit_steps(rig.app);
    EXPECT_EQ(steps, (std::vector<std::string>{"stop recording", "restore speakers", "quiet indicator",
                                               "stop correction", "install update"}));
    EXPECT_TRUE(rig.app.quitting);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
} // namespace ov::app
