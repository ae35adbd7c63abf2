// The hotkeys as the application reaches them: the recording road's arming of
// the cancel hotkey goes through the application's own call.

#include "app/app_state.hpp"
#include "app/hotkeys/hotkeys.hpp"
#include "app/hotkeys_setup.hpp"
#include "core/config/manager.hpp"
#include "core/async/runtime.hpp"
#include "hotkey/service.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"

#include "support/desktop_rig.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tests/hotkey/fake_handler.hpp"
#include "tests/hotkey/scripted_backends.hpp"
#include "tests/hotkey/stalled_desktop.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ov::app {
namespace {

using namespace std::chrono_literals;

// One thread is held inside a registration that waits for the desktop, and the cancel hotkey is
// disarmed from another through the application's own call. The disarm has to return while the
// first thread is still waiting.
TEST(HotkeysInTheApplication, DisarmingTheCancelHotkeyDoesNotWaitForARegistrationThatWaitsForTheDesktop)
{
    const ov::test::DesktopRig rig{{.display = true}};
    // Has to be in place before gtk_init_check, because GTK takes its display from the
    // environment.
    const ov::test::ScopedEnv env{rig.environment()};
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ov::core::async::Runtime runtime{{.workers = 1}};
    ov::webview::Application application{"com.orvane.hotkeys-test"};
    ov::webview::Framework framework{{}};
    const ov::test::TempDir dir;
    // Raw `new`: the state's locks cannot be moved into `make_shared`.
    const std::shared_ptr<App> app{
        new App{.application = application,
                .framework = framework,
                .runtime = runtime,
                .settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0.0")}};

    // The test keeps its own reference, so it can stall and open the very desktop that the
    // service's probe returns for every backend kind.
    auto desktop = std::make_shared<ov::hotkey::test::StalledDesktop>();
    auto service = ov::hotkey::HotkeyService::create(
                       {.handler = std::make_shared<ov::hotkey::test::FakeHandler>(),
                        .settings = {.hotkey = "Control+Shift+Space"},
                        .backends = std::make_shared<ov::hotkey::test::ScriptedBackends>(),
                        .env = [](std::string_view name) -> std::optional<std::string> {
                            return name == "XDG_SESSION_TYPE" ? std::optional<std::string>("wayland") : std::nullopt;
                        },
                        .desktop_probe = [desktop](ov::hotkey::HotkeyBackendKind) { return desktop; }})
                       .value();
    // make_service hands back the service built above, so the test watches the same object that
    // the application uses.
    const auto hotkeys = hotkeys::Hotkeys::create({.runtime = runtime,
                                                   .settings = app->settings,
                                                   .services = {},
                                                   .owner = std::weak_ptr<const void>(app),
                                                   .make_service = [service](auto, const auto&) { return service; }});
    // arm_cancel_hotkey is given only the app, so the hotkeys must be placed there before it is
    // called.
    ASSERT_TRUE(app->hotkeys.place(hotkeys));
    // The Wayland start, as start-up gives it.
    hotkeys->start_on_this_thread();
    ASSERT_EQ(hotkeys->service(), service);
    service->register_cancel_hotkey(true);
    ASSERT_TRUE(service->cancel_armed());

    {
        // The stall begins only now, after start-up and arming, so that those steps do not wait.
        // The lock is needed because other threads read the flag.
        std::lock_guard lock(desktop->mutex);
        desktop->stalled = true;
    }
    std::jthread registering([&] { service->register_recording_hotkeys(); });
    // Without this wait the disarm could run before the registration had reached the desktop, and
    // the test would pass without trying the overlap.
    ASSERT_TRUE(ov::test::wait_until([&] { return desktop->is_waiting(); }));

    // A take ends while the registration waits for the desktop's dialog.
    auto disarmed = std::async(std::launch::async, [arm = arm_cancel_hotkey(app)] { arm(false); });
    // Polls with a limit because disarmed.get() would hang for good if the disarm did wait for the
    // registration.
    const bool returned = ov::test::wait_until([&] { return disarmed.wait_for(0s) == std::future_status::ready; }, 30s);
    // Comes before the check and the joins: the registration, and a disarm stuck behind it, can
    // finish only once the desktop is open.
    desktop->open();
    EXPECT_TRUE(returned) << "the disarm waited for the desktop's dialog";
    disarmed.get();
    registering.join();
    // Polled because the call may return before the disarm has taken effect; the test asks only
    // that it does so in the end.
    EXPECT_TRUE(ov::test::wait_until([&] { return !service->cancel_armed(); }));
}

} // namespace
} // namespace ov::app
