// The quit watchdog and the quit request, each case in a child process on the
// rig's display: the watchdog ends an exit that hangs anywhere, every request
// has its own, and a request that finds the event loop gone ends the process
// at once; each time the run marker is gone and the status is 0.

#include "app/app_state.hpp"
#include "app/correction_setup.hpp"
#include "app/quit.hpp"
#include "app/run_marker.hpp"
#include "core/async/runtime.hpp"
#include "core/async/workers.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"
#include "webview/main_thread.hpp"

#include "support/desktop_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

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
    const std::shared_ptr<App> app(&rig.app, [](App*) {});
    HeldFieldSearch field;
    setup_correction(app, field.desktop());
    app->correction->on_inserted("hello there", recording::FocusedApp{.app_id = "gedit", .pid = 42});
    ASSERT_TRUE(ov::test::wait_until([&] { return field.searching(); }, 30s));

    run_exit_steps(*app); // on the main thread, as the event loop's end runs them
    EXPECT_TRUE(field.searching()) << "the exit waited for the correction observer";
    field.release();
    app->correction.reset();
}

} // namespace
} // namespace ov::app
