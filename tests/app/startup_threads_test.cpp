// The long-lived threads that set-up starts, each refused by the system in
// turn: the hotkeys and the keyboard-language tracking give up with their
// warning and the program goes on; without its microphone watcher the program
// stops with its own message.

#include "app/app_state.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys_setup.hpp"
#include "app/keyboard_layout/tracker.hpp"
#include "app/keyboard_layout_setup.hpp"
#include "app/recording_setup.hpp"
#include "core/async/runtime.hpp"
#include "core/async/thread_start_refusal.hpp"
#include "core/config/manager.hpp"
#include "core/log/log.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"

#include "support/desktop_rig.hpp"
#include "support/log_records.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include "setup_rig.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov::app {
namespace {

using Json = nlohmann::ordered_json;
using ov::test::records_of;

class StartupThreads : public ::testing::Test {
protected:
    ov::test::DesktopRig rig{{.display = true}};
    ov::test::ScopedEnv env{rig.environment()};
    ov::test::TempDir dir;
};

// A hotkey thread the system refuses, whether the service's own (it is never
// stored) or the first start's dispatcher: one warning and the main page's
// notice, and the program goes on without hotkeys.
TEST_F(StartupThreads, ARefusedHotkeyThreadIsReportedToTheLogAndTheMainPage)
{
    for (const std::string thread : {"ov-hotkey-timers", "ov-hotkey-dispatch"}) {
        SCOPED_TRACE(thread);
        ov::log::Capture log;
        SetupRig setup(dir.path() / thread);
        const ov::core::async::RefusedThreadStart refused(thread);
        const auto hotkeys = make_hotkeys(setup.app);
        hotkeys->start();
        ASSERT_TRUE(ov::test::wait_until([&] { return !records_of(log, "[E-START-02]").empty(); }));
        EXPECT_EQ(records_of(log, "[E-START-02]"),
                  (std::vector<ov::log::Record>{{ov::log::Level::Warn, "orvane_lib::hotkeys",
                                                 "Hotkey could not be registered at startup (system error) "
                                                 "[E-START-02]"}}));

        // The notice follows the warning from the hotkeys' worker.
        std::vector<Json> notices;
        ASSERT_TRUE(ov::test::wait_until([&] {
            notices.clear();
            for (const auto& [name, payload] : setup.page_events())
                if (name == "hotkey-registration-failed")
                    notices.push_back(payload);
            return !notices.empty();
        }));
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0]["message"].get<std::string>().starts_with("hotkey thread not started: could not start " +
                                                                         thread + " ("))
            << notices[0].dump();
        EXPECT_EQ(hotkeys->service() != nullptr, thread == "ov-hotkey-dispatch");
    }
}

TEST_F(StartupThreads, ARefusedKeyboardLayoutThreadIsLoggedUnderTheKeyboardTarget)
{
    SetupRig setup(dir.path());
    const auto tracker = keyboard_layout::KeyboardLanguageTracker::create({
        .runtime = &setup.runtime,
        .settings = setup.app->settings,
        .store_language = [](const std::optional<std::string>&) { return false; },
    });
    ov::log::Capture log;
    const ov::core::async::RefusedThreadStart refused("ov-keyboard-layout");
    start_keyboard_language_tracking(tracker, setup.app->platform);
    EXPECT_EQ(records_of(log, "[E-START-03]"),
              (std::vector<ov::log::Record>{{ov::log::Level::Warn, "orvane_lib::keyboard",
                                             "Keyboard language tracking unavailable this session (the system "
                                             "refused a new thread) [E-START-03]"}}));
}

// The program cannot run without its microphone list: it stops with the
// watcher's message, not with an exception nobody caught.
TEST_F(StartupThreads, WithoutItsMicrophoneWatcherTheProgramStopsWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The log's echo goes to standard output; the death test reads standard error.
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            SetupRig setup(dir.path());
            const ov::core::async::RefusedThreadStart refused("ov-microphones");
            auto desktop = make_platform(setup.app->session);
            setup.app->platform = desktop.platform;
            (void)make_recording(setup.app, desktop.mute, [](bool) {});
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "spawn the microphone watcher: thread start refused: Resource temporarily unavailable");
}

} // namespace
} // namespace ov::app
