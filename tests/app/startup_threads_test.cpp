// The long-lived threads that set-up starts, each refused by the system in
// turn: the hotkeys and the keyboard-language tracking give up with their
// warning and the program goes on; without its microphone watcher the program
// stops with its own message.

#include "app/app_state.hpp"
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

// The application's state as set-up sees it, with the main page's events
// recorded where the page would receive them; the event loop never runs.
struct SetupRig {
    explicit SetupRig(const std::filesystem::path& folder)
    {
        app.reset(new App{.application = application,
                          .framework = framework,
                          .runtime = runtime,
                          .product_folder = folder,
                          .data_folder = folder / "data",
                          .settings = std::make_shared<ov::core::ConfigManager>(folder / "config.json", "1.0.0"),
                          .main_page_events = MainPageEvents{[this](std::string_view name, const Json& payload) {
                              std::lock_guard lock(mutex);
                              events.emplace_back(name, payload);
                          }}});
    }
    // A start still holding the application lets it go before the toolkit goes.
    ~SetupRig()
    {
        (void)ov::test::wait_until([&] { return app.use_count() == 1; });
    }
    SetupRig(const SetupRig&) = delete;
    SetupRig& operator=(const SetupRig&) = delete;

    // What the main page would have been sent, once it reports that it loaded.
    std::vector<std::pair<std::string, Json>> page_events()
    {
        app->main_page_events.page_ready("loaded", nullptr);
        std::lock_guard lock(mutex);
        return events;
    }

    bool toolkit = gtk_init_check(nullptr, nullptr);
    ov::core::async::Runtime runtime{{.workers = 2}};
    ov::webview::Application application{"com.orvane.startup-threads-test"};
    ov::webview::Framework framework{{}};
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::shared_ptr<App> app;
};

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
        setup_hotkeys(setup.app);
        setup.app->startup_steps.start_hotkeys(setup.app);
        ASSERT_TRUE(ov::test::wait_until([&] { return !records_of(log, "[E-START-02]").empty(); }));
        EXPECT_EQ(records_of(log, "[E-START-02]"),
                  (std::vector<ov::log::Record>{{ov::log::Level::Warn, "orvane_lib::hotkeys",
                                                 "Hotkey could not be registered at startup (system error) "
                                                 "[E-START-02]"}}));

        std::vector<Json> notices;
        for (const auto& [name, payload] : setup.page_events())
            if (name == "hotkey-registration-failed")
                notices.push_back(payload);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_TRUE(notices[0]["message"].get<std::string>().starts_with("hotkey thread not started: could not start " +
                                                                         thread + " ("))
            << notices[0].dump();
        EXPECT_EQ(hotkey_service(*setup.app) != nullptr, thread == "ov-hotkey-dispatch");
    }
}

TEST_F(StartupThreads, ARefusedKeyboardLayoutThreadIsLoggedUnderTheKeyboardTarget)
{
    SetupRig setup(dir.path());
    setup.app->recording_ports.keyboard_language = keyboard_layout::KeyboardLanguageTracker::create({
        .runtime = &setup.runtime,
        .settings = setup.app->settings,
        .store_language = [](const std::optional<std::string>&) { return false; },
    });
    ov::log::Capture log;
    const ov::core::async::RefusedThreadStart refused("ov-keyboard-layout");
    start_keyboard_language_tracking(setup.app);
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
            setup_recording(setup.app);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGABRT),
        "spawn the microphone watcher: thread start refused: Resource temporarily unavailable");
}

} // namespace
} // namespace ov::app
