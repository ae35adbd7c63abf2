#include "hotkey/service.hpp"

#include "core/async/thread_start_refusal.hpp"
#include "core/log/log.hpp"
#include "fake_handler.hpp"
#include "scripted_backends.hpp"
#include "stalled_desktop.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace ov::hotkey;
using ov::hotkey::test::FakeHandler;
using ov::hotkey::test::FakeKeyGrabber;
using ov::hotkey::test::ScriptedBackends;
using ov::hotkey::test::StalledDesktop;
using Calls = std::vector<std::string>;
using Env = std::map<std::string, std::string, std::less<>>;
using Kind = HotkeyBackendKind;
using namespace std::chrono_literals;

ov::env::EnvLookup lookup(Env env)
{
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
}

const Env kX11{{"XDG_SESSION_TYPE", "x11"}};
const Env kWayland{{"XDG_SESSION_TYPE", "wayland"}};

GrabKey grab_of(std::string_view text, bool allow_super = false)
{
    return *to_grab_key(*parse_accelerator(text), allow_super);
}

class HotkeyServiceTest : public testing::Test {
protected:
    std::shared_ptr<HotkeyService> make(const Env& env, HotkeySettings settings = {}, DesktopProbe probe = {})
    {
        const bool wayland = prefers_wayland_backends(lookup(env));
        service = HotkeyService::create({.handler = handler,
                                         .settings = std::move(settings),
                                         .backends = backends,
                                         .grabber = wayland ? nullptr : grabber,
                                         .env = lookup(env),
                                         .desktop_probe = std::move(probe)})
                      .value();
        return service;
    }
    // Calls that are reports, in order; the controller's own calls left out.
    Calls notices()
    {
        Calls kept;
        for (auto& call : handler->take())
            if (call.find(':') != std::string::npos || call.starts_with("cancel-"))
                kept.push_back(std::move(call));
        return kept;
    }
    std::vector<std::string> lines(std::string_view target) const
    {
        std::vector<std::string> kept;
        for (const auto& record : capture.records())
            if (record.target == target)
                kept.push_back(record.message);
        return kept;
    }
    bool logged(std::string_view text) const
    {
        const auto records = capture.records();
        return std::ranges::any_of(records, [&](const auto& r) { return r.message == text; });
    }
    long count(std::string_view text) const
    {
        const auto records = capture.records();
        return std::ranges::count_if(records, [&](const auto& r) { return r.message == text; });
    }

    ov::log::Capture capture;
    std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>();
    std::shared_ptr<ScriptedBackends> backends = std::make_shared<ScriptedBackends>();
    std::shared_ptr<FakeKeyGrabber> grabber = std::make_shared<FakeKeyGrabber>();
    std::shared_ptr<HotkeyService> service;
};

TEST(HotkeySessionChoice, BackendVariableThenSessionTypeThenWaylandDisplay)
{
    struct Case {
        Env env;
        bool wayland;
    };
    const Case cases[] = {
        {{{"OV_HOTKEY_BACKEND", "portal"}, {"XDG_SESSION_TYPE", "x11"}}, true},
        {{{"OV_HOTKEY_BACKEND", "evdev"}}, true},
        {{{"OV_HOTKEY_BACKEND", "x11"}, {"XDG_SESSION_TYPE", "wayland"}}, false},
        {{{"OV_HOTKEY_BACKEND", "Portal"}, {"XDG_SESSION_TYPE", "x11"}}, false},
        {{{"XDG_SESSION_TYPE", "Wayland"}}, true},
        {{{"XDG_SESSION_TYPE", "X11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", ""}}, false},
        {{{"XDG_SESSION_TYPE", "X11 "}, {"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefers_wayland_backends(lookup(c.env)), c.wayland) << testing::PrintToString(c.env);
}

TEST(HotkeyRefusalReason, TheKindGivesTheReasonWhateverItsWordsSay)
{
    const std::pair<HotkeyError, RefusalReason> cases[] = {
        {HotkeyError::invalid("unknown key `Backend` in `Ctrl+Backend`"), RefusalReason::Invalid},
        {HotkeyError::permission_needed("/dev/input"), RefusalReason::PermissionNeeded},
        {HotkeyError::unsupported("a mouse-button hotkey", "Portal"), RefusalReason::MonitoringUnavailable},
        {HotkeyError::failed("GlobalShortcuts portal: permission for a shortcut reserved by the system"),
         RefusalReason::MonitoringUnavailable},
        {HotkeyError::failed("XInput2: the key is claimable, the text invalid"), RefusalReason::MonitoringUnavailable},
        {HotkeyError::thread_not_started("could not start ov-hotkey-dispatch (Resource temporarily unavailable)"),
         RefusalReason::MonitoringUnavailable},
    };
    for (const auto& [error, reason] : cases) {
        EXPECT_EQ(refusal_reason(error), reason) << to_string(error);
        EXPECT_EQ(refusal_of(error), (Refusal{reason, to_string(error)}));
    }
    const std::pair<RefusalReason, std::string_view> texts[] = {
        {RefusalReason::ReservedBySystem, "reserved by system"},
        {RefusalReason::PermissionNeeded, "permission needed"},
        {RefusalReason::InUse, "in use"},
        {RefusalReason::MonitoringUnavailable, "monitoring unavailable"},
        {RefusalReason::Invalid, "invalid"},
    };
    for (const auto& [reason, text] : texts)
        EXPECT_EQ(reason_text(reason), text);
}

TEST(GrabKeyForm, FlagsKeyAndIdentity)
{
    const auto ctrl_shift_space = to_grab_key(*parse_accelerator("Ctrl+Shift+Space"), false);
    ASSERT_TRUE(ctrl_shift_space);
    EXPECT_EQ(ctrl_shift_space->flags, 0x0208u);
    EXPECT_EQ(ctrl_shift_space->code, "Space");
    EXPECT_EQ(ctrl_shift_space->id >> 16, 0x0208u);
    EXPECT_EQ(ctrl_shift_space->id, to_grab_key(*parse_accelerator("Shift+CommandOrControl+space"), false)->id);
    EXPECT_FALSE(to_grab_key(*parse_accelerator("LeftControl+A"), true));
    EXPECT_FALSE(to_grab_key(*parse_accelerator("Super+A"), false));
    EXPECT_EQ(to_grab_key(*parse_accelerator("Super+A"), true)->flags, 0x2000u);
    EXPECT_FALSE(to_grab_key(*parse_accelerator("Ctrl+Mouse4"), true));
    EXPECT_FALSE(to_grab_key(*parse_accelerator("Ctrl+Shift"), true));
    EXPECT_EQ(to_grab_key(*parse_accelerator("Alt+Up"), false)->code, "ArrowUp");
    EXPECT_EQ(to_grab_key(*parse_accelerator("Ctrl+`"), false)->code, "Backquote");
}

TEST(SwallowRegistryTest, SharedCombinationIsGrabbedOnceAndReleasedByTheLastRole)
{
    auto grabber = std::make_shared<FakeKeyGrabber>();
    SwallowRegistry registry(grabber);
    const auto key = grab_of("Ctrl+Shift+Space");
    EXPECT_TRUE(std::holds_alternative<SwallowAdded>(registry.add(GrabRole::Recording, key)));
    EXPECT_TRUE(std::holds_alternative<SwallowAdded>(registry.add(GrabRole::Secondary, key)));
    EXPECT_TRUE(std::holds_alternative<SwallowAdded>(registry.add(GrabRole::Secondary, key)));
    EXPECT_EQ(grabber->register_calls(), 1);
    EXPECT_EQ(registry.roles(key.id), (std::vector{GrabRole::Recording, GrabRole::Secondary, GrabRole::Secondary}));

    registry.remove(GrabRole::Secondary, key);
    registry.remove(GrabRole::Recording, key);
    EXPECT_TRUE(grabber->grabbed(key.id));
    registry.remove(GrabRole::Secondary, key);
    EXPECT_FALSE(grabber->grabbed(key.id));
    EXPECT_FALSE(registry.holds(key.id));

    registry.remove(GrabRole::Repaste, key); // no entry: the grab service is not asked
    EXPECT_EQ(grabber->unregister_calls(), 1);

    grabber->hold_elsewhere(key.id);
    EXPECT_TRUE(std::holds_alternative<SwallowTaken>(registry.add(GrabRole::Recording, key)));
    EXPECT_FALSE(registry.holds(key.id));
}

TEST_F(HotkeyServiceTest, WaylandWithoutDeviceAccessStartsThePortalAndHasNoCancelHotkey)
{
    backends->fail_next(Kind::Evdev, HotkeyError::permission_needed("/dev/input/event0"));
    make(kWayland);
    ASSERT_TRUE(service->start_hotkey_service());
    EXPECT_EQ(backends->tried(), (std::vector{Kind::Evdev, Kind::Portal}));
    EXPECT_TRUE(logged("Hotkey monitoring started (Wayland desktop shortcuts)"));
    EXPECT_EQ(notices(), (Calls{"cancel-unavailable"}));
    EXPECT_FALSE(service->cancel_hotkey_available());
}

// A desktop route that takes every combination but the ones it is told are taken.
struct RecordingDesktop final : DesktopBinder {
    bool bind(std::uint32_t id, Accelerator accelerator) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("bind " + std::to_string(id));
        return accelerator != taken;
    }
    void release(std::uint32_t id) override
    {
        std::lock_guard lock(mutex);
        calls.push_back("release " + std::to_string(id));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    Accelerator taken;
};

TEST_F(HotkeyServiceTest, RecordingHotkeysAreBoundInTheDesktopAndReleasedBeforeTheyChange)
{
    auto desktop = std::make_shared<RecordingDesktop>();
    desktop->taken = *parse_accelerator("F8");
    std::vector<Kind> probed;
    make(kWayland, {.hotkey = "Control+Shift+Space", .secondary = "F8"}, [&](Kind kind) {
        probed.push_back(kind);
        return desktop;
    });
    service->run_wayland_hotkey_start();
    EXPECT_EQ(probed, std::vector{Kind::Evdev});
    EXPECT_TRUE(logged("Recording hotkey set: Control+Shift+Space (hold, exclusive)"));
    EXPECT_TRUE(logged("Second recording hotkey set: F8 (hold, listen-only)"));
    // The cancel and repaste hotkeys are never bound at the desktop.
    EXPECT_EQ(desktop->calls, (Calls{"bind 1", "bind 2"}));

    desktop->calls.clear();
    service->register_recording_hotkeys();
    EXPECT_EQ(desktop->calls, (Calls{"release 1", "release 2", "bind 1", "bind 2"}));
}

TEST_F(HotkeyServiceTest, ACancelByAnotherKeyDoesNotWaitForARegistrationThatWaitsForTheDesktop)
{
    auto desktop = std::make_shared<StalledDesktop>();
    make(kWayland, {.hotkey = "Control+Shift+Space"}, [&](Kind) { return desktop; });
    service->run_wayland_hotkey_start();
    service->register_cancel_hotkey(true);
    ASSERT_TRUE(service->cancel_armed());
    // The application disarms the cancel hotkey as the take ends.
    handler->on_cancel = [this] { service->request_cancel_hotkey(false); };

    {
        std::lock_guard lock(desktop->mutex);
        desktop->stalled = true;
    }
    std::jthread registering([&] { service->register_recording_hotkeys(); });
    ASSERT_TRUE(ov::test::wait_until([&] { return desktop->is_waiting(); }));

    // A take held while the registration waits; another key cancels it under
    // the controller's lock, and keys must go on being heard.
    auto cancelled = std::async(std::launch::async, [&] {
        service->on_hotkey_event(HotkeyEventKind::Pressed, 1);
        service->on_hotkey_event(HotkeyEventKind::OtherKey, 1);
        service->on_hotkey_event(HotkeyEventKind::Released, 1);
    });
    const bool heard = ov::test::wait_until(
        [&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30s);
    desktop->open();
    EXPECT_TRUE(heard) << "the hotkey input waited for the desktop's dialog";
    cancelled.get();
    registering.join();
    EXPECT_TRUE(ov::test::wait_until([&] { return !service->cancel_armed(); }));
}

TEST_F(HotkeyServiceTest, WaylandEvdevFailingOtherwiseTriesNoPortal)
{
    backends->fail_next(Kind::Evdev, HotkeyError::failed("no keyboards"));
    make(kWayland);
    EXPECT_FALSE(service->start_hotkey_service());
    EXPECT_EQ(backends->tried(), (std::vector{Kind::Evdev}));
    EXPECT_FALSE(service->backend_not_started());
    EXPECT_FALSE(service->current_backend());
}

TEST_F(HotkeyServiceTest, ForcedBackendGetsNoFallback)
{
    backends->fail_next(Kind::Evdev, HotkeyError::permission_needed("/dev/input"));
    make({{"OV_HOTKEY_BACKEND", "evdev"}});
    EXPECT_FALSE(service->start_hotkey_service());
    EXPECT_EQ(backends->tried(), (std::vector{Kind::Evdev}));
}

TEST_F(HotkeyServiceTest, OnX11EveryRegistrationRetriesAFailedStartOnce)
{
    backends->fail_always(Kind::X11, HotkeyError::failed("no XInput2"));
    make(kX11, {.hotkey = "F9", .repaste = ""});
    service->start_on_x11();
    EXPECT_TRUE(logged("Hotkey monitoring unavailable (monitoring unavailable) [E-HK-03]"));
    EXPECT_EQ(backends->tried().size(), 2u); // the start, then the recording registration
    service->register_recording_hotkeys();
    EXPECT_EQ(backends->tried().size(), 3u);
    // The grab alone keeps the hotkey working.
    const auto registration = service->registration(HotkeyRole::Recording);
    ASSERT_TRUE(registration);
    EXPECT_TRUE(registration->grab);
    EXPECT_FALSE(registration->registered);
}

TEST_F(HotkeyServiceTest, RepeatedFailedStartsKeepNoEndedDispatchers)
{
    backends->fail_always(Kind::X11, HotkeyError::failed("no XInput2"));
    make(kX11, {.hotkey = "F9", .repaste = ""});
    service->start_on_x11();
    for (int i = 0; i < 20; ++i)
        service->register_recording_hotkeys();
    // Each failed start's dispatcher ends once the backend lets its senders go;
    // the next start joins it rather than keeping it.
    EXPECT_TRUE(ov::test::wait_until([&] {
        (void)service->start_hotkey_service();
        return service->dispatcher_threads() <= 1;
    })) << service->dispatcher_threads()
        << " dispatchers kept";
}

TEST_F(HotkeyServiceTest, ADispatcherTheSystemRefusesFailsTheStartAndTheProcessGoesOn)
{
    make(kX11, {.hotkey = "F9", .repaste = ""});
    const ov::core::async::RefusedThreadStart refused("ov-hotkey-dispatch");
    const auto started = service->start_hotkey_service();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, HotkeyError::Kind::ThreadNotStarted);
    EXPECT_TRUE(
        to_string(started.error()).starts_with("hotkey thread not started: could not start ov-hotkey-dispatch ("))
        << to_string(started.error());
    EXPECT_FALSE(service->backend_not_started());
}

// A failed start leaves the service with the code of its log line; a refused
// thread is the start's own failure.
TEST_F(HotkeyServiceTest, AFailedStartIsReturnedWithItsCode)
{
    backends->fail_always(Kind::X11, HotkeyError::failed("no XInput2"));
    backends->fail_always(Kind::Evdev, HotkeyError::permission_needed("/dev/input"));
    backends->fail_always(Kind::Portal, HotkeyError::failed("no portal"));
    make(kX11, {.hotkey = "F9", .repaste = ""});
    EXPECT_EQ(service->start_on_x11(), std::unexpected(ov::Error{ov::Code::Hk03, "hotkey backend failed: no XInput2"}));
    make(kWayland, {.hotkey = "F9"});
    EXPECT_EQ(service->run_wayland_hotkey_start(),
              std::unexpected(ov::Error{ov::Code::Hk02, "hotkey backend failed: no portal"}));
    for (const auto& env : {kX11, kWayland}) {
        make(env, {.hotkey = "F9", .repaste = ""});
        const ov::core::async::RefusedThreadStart refused("ov-hotkey-dispatch");
        const auto started = env == kX11 ? service->start_on_x11() : service->run_wayland_hotkey_start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().code, ov::Code::Start02);
        EXPECT_TRUE(
            started.error().detail.starts_with("hotkey thread not started: could not start ov-hotkey-dispatch ("))
            << started.error().detail;
    }
}

TEST_F(HotkeyServiceTest, AReleaseTheBackendCannotMakeIsLoggedWithItsHotkey)
{
    make(kWayland, {.hotkey = "F9"});
    service->run_wayland_hotkey_start();
    ASSERT_TRUE(service->registration(HotkeyRole::Recording)->registered);
    backends->fail_releases(HotkeyError::failed("the portal went away"));
    service->register_recording_hotkeys();
    EXPECT_TRUE(logged("Could not release hotkey F9 (monitoring unavailable) [E-HK-04]"));
}

// Each failure's words hold another reason's word; the log gives the reason of
// what failed.
TEST_F(HotkeyServiceTest, TheLoggedReasonComesFromWhatFailedNotFromItsWords)
{
    struct Case {
        const char* name;
        Env env;
        HotkeySettings settings;
        std::function<void(ScriptedBackends&)> script;
        std::function<void(HotkeyService&, ScriptedBackends&)> act;
        std::string line;
    };
    const auto start_x11 = [](HotkeyService& s, ScriptedBackends&) { s.start_on_x11(); };
    const auto start_wayland = [](HotkeyService& s, ScriptedBackends&) { s.run_wayland_hotkey_start(); };
    const Case cases[] = {
        {"a key name that says backend",
         kX11,
         {.hotkey = "Ctrl+Backend", .repaste = ""},
         {},
         start_x11,
         "Recording hotkey Ctrl+Backend unavailable (invalid); trying defaults [E-HK-05]"},
        {"a key name that says permission",
         kX11,
         {.hotkey = "Ctrl+F9", .secondary = "Alt+Permission", .repaste = ""},
         {},
         start_x11,
         "Second recording hotkey Alt+Permission unavailable (invalid) [E-HK-08]"},
        {"an X11 start whose words say claimable",
         kX11,
         {.hotkey = "F9", .repaste = ""},
         [](ScriptedBackends& b) { b.fail_always(Kind::X11, HotkeyError::failed("XInput2: no claimable device")); },
         start_x11,
         "Hotkey monitoring unavailable (monitoring unavailable) [E-HK-03]"},
        {"Wayland starts whose words say permission",
         kWayland,
         {.hotkey = "F9"},
         [](ScriptedBackends& b) {
             b.fail_always(Kind::Evdev, HotkeyError::failed("device permission changed while reading"));
             b.fail_always(Kind::Portal, HotkeyError::failed("GlobalShortcuts portal: permission denied"));
         },
         start_wayland,
         "Wayland hotkey monitoring unavailable (monitoring unavailable) [E-HK-02]"},
        {"a release whose words say permission",
         kWayland,
         {.hotkey = "F9"},
         {},
         [](HotkeyService& s, ScriptedBackends& b) {
             s.run_wayland_hotkey_start();
             b.fail_releases(HotkeyError::failed("the portal took the permission back"));
             s.register_recording_hotkeys();
         },
         "Could not release hotkey F9 (monitoring unavailable) [E-HK-04]"},
    };
    for (const auto& c : cases) {
        ov::log::Capture lines_of_case;
        handler = std::make_shared<FakeHandler>();
        backends = std::make_shared<ScriptedBackends>();
        grabber = std::make_shared<FakeKeyGrabber>();
        if (c.script)
            c.script(*backends);
        make(c.env, c.settings);
        c.act(*service, *backends);
        const auto records = lines_of_case.records();
        EXPECT_TRUE(std::ranges::any_of(records, [&](const auto& r) { return r.message == c.line; }))
            << c.name << ": " << c.line;
        service.reset();
    }
}

TEST_F(HotkeyServiceTest, InvalidConfiguredHotkeyFallsBackAndSavesTheDefault)
{
    make(kX11, {.hotkey = "CommandOrControl+C", .repaste = ""});
    service->start_on_x11();
    EXPECT_EQ(notices(), (Calls{
                             "fallback: CommandOrControl+C -> CommandOrControl+Space / Your configured hotkey was not "
                             "available. Using Ctrl + Space for recording instead.",
                             "save 0: CommandOrControl+Space",
                             "clash: CommandOrControl+Space / Ctrl + Space / none",
                         }));
    EXPECT_EQ(lines("ov_hotkey::service::recording"),
              (std::vector<std::string>{
                  "Recording hotkey CommandOrControl+C unavailable (reserved by system); trying defaults [E-HK-05]",
                  "Recording hotkey set: CommandOrControl+Space (hold, exclusive)",
              }));
    EXPECT_EQ(service->settings().hotkey, "CommandOrControl+Space");
}

TEST_F(HotkeyServiceTest, WaylandPermissionFailureKeepsTheSettingAndReportsUnavailable)
{
    backends->fail_always(Kind::Evdev, HotkeyError::permission_needed("/dev/input"));
    backends->fail_always(Kind::Portal, HotkeyError::failed("no portal"));
    make(kWayland, {.hotkey = "F9"});
    service->run_wayland_hotkey_start();
    EXPECT_TRUE(logged("Wayland hotkey monitoring unavailable (monitoring unavailable) [E-HK-02]"));
    for (const auto* fallback : {"CommandOrControl+Space", "F8", "CommandOrControl+Shift+Space"})
        EXPECT_TRUE(
            logged(std::string("Default hotkey ") + fallback + " unavailable (monitoring unavailable) [E-HK-07]"));
    EXPECT_TRUE(logged("No recording hotkey could be set, defaults included [E-HK-06]"));
    EXPECT_EQ(notices(),
              (Calls{"cancel-unavailable",
                     "unavailable: Unable to register any global hotkey. You can still use the app manually."}));
    EXPECT_EQ(service->settings().hotkey, "F9");
}

TEST_F(HotkeyServiceTest, SoundHotkeyThatOnlyTheBackendRefusedStaysInTheSettings)
{
    // X11 without monitoring: a sided hotkey cannot be grabbed, so only the
    // backend could have carried it; the default is grabbed and used for now.
    backends->fail_always(Kind::X11, HotkeyError::failed("no XInput2"));
    make(kX11, {.hotkey = "LeftControl+F9", .repaste = ""});
    service->start_on_x11();
    EXPECT_EQ(notices(), (Calls{
                             "cancel-unavailable",
                             "fallback: LeftControl+F9 -> CommandOrControl+Space / Your configured hotkey was not "
                             "available. Using Ctrl + Space for recording instead.",
                             "clash: CommandOrControl+Space / Ctrl + Space / none",
                         }));
    EXPECT_EQ(service->settings().hotkey, "LeftControl+F9");
}

TEST_F(HotkeyServiceTest, HotkeyGrabbedByAnotherAppIsBoundListenOnlyAndReportedAsClash)
{
    grabber->hold_elsewhere(grab_of("F9").id);
    make(kX11, {.hotkey = "F9", .repaste = ""});
    service->start_on_x11();
    EXPECT_TRUE(logged("F9: exclusive use unavailable; key also reaches the focused app"));
    EXPECT_TRUE(logged("Recording hotkey set: F9 (hold, listen-only)"));
    EXPECT_EQ(notices(), (Calls{"clash: F9 / F9 / other-app"}));
}

TEST_F(HotkeyServiceTest, PressThroughTheBackendStartsADictation)
{
    make(kX11, {.hotkey = "F9", .repaste = ""});
    service->start_on_x11();
    handler->take();
    backends->key(KEY_F9, true);
    EXPECT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }));
    EXPECT_EQ(handler->take(), (Calls{"held", "start"}));
}

TEST_F(HotkeyServiceTest, GrabEventsReachTheRolesOfTheirCombination)
{
    make(kX11, {.hotkey = "F9", .repaste = "F10"});
    service->start_on_x11();
    handler->take();
    grabber->press(grab_of("F10", true).id, true);
    EXPECT_TRUE(ov::test::wait_until([&] {
        const auto calls = handler->take();
        return std::ranges::find(calls, "repaste") != calls.end();
    }));
    grabber->press(grab_of("F9").id, true);
    EXPECT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }));
}

TEST_F(HotkeyServiceTest, RepasteCandidatesSkipClashesAndTakenKeys)
{
    struct Case {
        HotkeySettings settings;
        std::uint32_t held_elsewhere;
        std::vector<std::string> logged;
        Calls notices;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {{.hotkey = "F9", .repaste = "F9"},
         0,
         {"Repaste hotkey F9 clashes with another hotkey; skipped [E-HK-12]"},
         {"notification: Repaste hotkey unavailable / Using F8 for repaste instead."},
         "F8"},
        {{.hotkey = "F9", .repaste = "F8"}, 0, {}, {}, "F8"},
        {{.hotkey = "F9", .repaste = "F10"},
         grab_of("F10", true).id,
         {"Repaste hotkey F10 unavailable (in use) [E-HK-13]"},
         {"notification: Repaste hotkey unavailable / Using F8 for repaste instead."},
         "F8"},
        {{.hotkey = "F8", .repaste = "F8"},
         grab_of("CommandOrControl+Shift+F8", true).id,
         {"Repaste hotkey F8 clashes with another hotkey; skipped [E-HK-12]",
          "Repaste hotkey CommandOrControl+Shift+F8 unavailable (in use) [E-HK-13]",
          "No repaste hotkey could be set (configured F8) [E-HK-14]"},
         {},
         std::nullopt},
        {{.hotkey = "F9", .repaste = ""}, 0, {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        ov::log::Capture lines_of_case;
        handler = std::make_shared<FakeHandler>();
        grabber = std::make_shared<FakeKeyGrabber>();
        if (c.held_elsewhere)
            grabber->hold_elsewhere(c.held_elsewhere);
        make(kX11, c.settings);
        service->start_on_x11();
        std::vector<std::string> transient;
        for (const auto& record : lines_of_case.records())
            if (record.target == "ov_hotkey::service::transient")
                transient.push_back(record.message);
        EXPECT_EQ(transient, c.logged) << c.settings.repaste;
        Calls shown;
        for (auto& call : handler->take())
            if (call.starts_with("notification"))
                shown.push_back(call);
        EXPECT_EQ(shown, c.notices) << c.settings.repaste;
        const auto slot = service->registration(HotkeyRole::Repaste);
        EXPECT_EQ(slot ? std::optional(slot->text) : std::nullopt, c.chosen) << c.settings.repaste;
    }
}

TEST_F(HotkeyServiceTest, CancelFallsBackToEscapeAndLogsOncePerText)
{
    make(kX11, {.hotkey = "F9", .cancel = "Ctrl+Nope", .repaste = ""});
    service->start_on_x11();
    notices();
    const auto line = "Cancel hotkey Ctrl+Nope unavailable (invalid); using Escape [E-HK-11]";
    const auto notice = "notification: Cancel hotkey unavailable / Using Esc to cancel transcription.";
    service->register_cancel_hotkey(true);
    EXPECT_EQ(notices(), (Calls{notice}));
    EXPECT_EQ(service->registration(HotkeyRole::Cancel)->text, "Escape");
    service->register_cancel_hotkey(false);
    EXPECT_FALSE(service->registration(HotkeyRole::Cancel));
    service->register_cancel_hotkey(true);
    EXPECT_EQ(notices(), (Calls{notice}));
    EXPECT_EQ(count(line), 1);
    // Pressed: the cancel goes straight to the application.
    handler->take();
    backends->key(KEY_ESC, true);
    EXPECT_TRUE(ov::test::wait_until([&] {
        const auto calls = handler->take();
        return std::ranges::find(calls, "cancel") != calls.end();
    }));
}

TEST_F(HotkeyServiceTest, CancelEscapeThatFailsHasNoSecondAttempt)
{
    backends->fail_always(Kind::Evdev, HotkeyError::failed("no keyboards"));
    make(kWayland, {.hotkey = "F9", .cancel = "Escape"});
    service->run_wayland_hotkey_start();
    notices();
    service->register_cancel_hotkey(true);
    EXPECT_TRUE(logged("Cancel hotkey Escape unavailable (monitoring unavailable); using Escape [E-HK-11]"));
    EXPECT_EQ(notices(), Calls{});
    EXPECT_FALSE(service->registration(HotkeyRole::Cancel));
}

TEST_F(HotkeyServiceTest, CancelArmedOnThePortalRegistersNothing)
{
    make({{"OV_HOTKEY_BACKEND", "portal"}}, {.hotkey = "F9"});
    service->run_wayland_hotkey_start();
    service->register_cancel_hotkey(true);
    EXPECT_FALSE(service->registration(HotkeyRole::Cancel));
    EXPECT_TRUE(lines("ov_hotkey::service::transient").empty());
}

TEST_F(HotkeyServiceTest, CancelArmedBeforeTheWaylandStartIsRegisteredByIt)
{
    make(kWayland, {.hotkey = "F9"});
    service->register_cancel_hotkey(true);
    EXPECT_FALSE(service->registration(HotkeyRole::Cancel));
    service->run_wayland_hotkey_start();
    EXPECT_EQ(service->registration(HotkeyRole::Cancel)->text, "Escape");
}

TEST_F(HotkeyServiceTest, FailedRecordingChangeKeepsThePreviousHotkey)
{
    make({{"OV_HOTKEY_BACKEND", "portal"}}, {.hotkey = "F9"});
    service->run_wayland_hotkey_start();
    handler->take();
    const auto outcome = service->set_hotkey_for_role(HotkeyRole::Recording, "Mouse5");
    EXPECT_EQ(outcome, (HotkeySetOutcome{HotkeySetOutcome::Kind::Unavailable,
                                         "Failed to register Wayland hotkey: a mouse-button hotkey is not supported "
                                         "by the Portal backend"}));
    EXPECT_TRUE(logged("New hotkey Mouse5 unavailable (monitoring unavailable); keeping previous [E-HK-09]"));
    EXPECT_EQ(service->registration(HotkeyRole::Recording)->text, "F9");
    EXPECT_EQ(service->settings().hotkey, "F9");
    const auto calls = handler->take();
    EXPECT_EQ(std::ranges::count_if(calls, [](const auto& c) { return c.starts_with("save"); }), 0);
    // The previous hotkey works again.
    backends->send(ActivationMessage{kRecordingHotkeyId, HotkeyEventKind::Pressed});
    EXPECT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }));
}

TEST_F(HotkeyServiceTest, RecordingHotkeyChangedToTheSecondOnesCombinationReleasesTheSecond)
{
    make(kX11, {.hotkey = "F9", .secondary = "F10", .repaste = ""});
    service->start_on_x11();
    ASSERT_TRUE(service->registration(HotkeyRole::Secondary));
    EXPECT_EQ(service->set_hotkey_for_role(HotkeyRole::Recording, "F10"), HotkeySetOutcome{});
    EXPECT_FALSE(service->registration(HotkeyRole::Secondary));
    EXPECT_EQ(service->swallow().roles(grab_of("F10").id), std::vector{GrabRole::Recording});
    EXPECT_FALSE(grabber->grabbed(grab_of("F9").id));
    EXPECT_EQ(handler->take().back(), "save 0: F10");
}

TEST_F(HotkeyServiceTest, ChangesAreValidatedPerRole)
{
    make(kX11, {.hotkey = "F9", .repaste = "F10"});
    service->start_on_x11();
    using K = HotkeySetOutcome::Kind;
    struct Case {
        HotkeyRole role;
        std::string text;
        HotkeySetOutcome outcome;
    };
    const Case cases[] = {
        {HotkeyRole::Recording, "", {K::Invalid, "Accelerator must be a non-empty string"}},
        {HotkeyRole::Cancel, "Ctrl+Shift", {K::Invalid, "Hotkey must include a main key"}},
        {HotkeyRole::Cancel,
         "K",
         {K::Invalid, "Hotkey must include at least one modifier key (except for function keys F1-F24 and special "
                      "keys like Escape)"}},
        {HotkeyRole::Cancel, "F8", {}},
        {HotkeyRole::Cancel, "Escape", {}},
        {HotkeyRole::Repaste, "Ctrl+A+B", {K::Invalid, "Multiple non-modifier keys found"}},
        {HotkeyRole::Repaste, "Ctrl+ Foo ", {K::Invalid, "Invalid key: Foo"}},
        {HotkeyRole::Repaste, "Ctrl+C", {K::Invalid, "This hotkey is reserved by the system"}},
        {HotkeyRole::Secondary, "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service->set_hotkey_for_role(c.role, c.text), c.outcome) << c.text;

    grabber->hold_elsewhere(grab_of("Ctrl+Alt+K", true).id);
    EXPECT_EQ(service->set_hotkey_for_role(HotkeyRole::Repaste, "Ctrl+Alt+K"),
              (HotkeySetOutcome{K::Unavailable, "Hotkey must be claimable as a global hotkey."}));
    // The service's own grab counts as claimable.
    EXPECT_EQ(service->set_hotkey_for_role(HotkeyRole::Repaste, "F10"), HotkeySetOutcome{});
}

TEST_F(HotkeyServiceTest, CancelChangedWhileNoDictationRunsIsOnlyStored)
{
    make(kX11, {.hotkey = "F9", .repaste = ""});
    service->start_on_x11();
    handler->take();
    EXPECT_EQ(service->set_hotkey_for_role(HotkeyRole::Cancel, "F7"), HotkeySetOutcome{});
    EXPECT_FALSE(service->registration(HotkeyRole::Cancel));
    EXPECT_EQ(service->settings().cancel, "F7");
    EXPECT_EQ(handler->take().back(), "save 2: F7");
}

TEST_F(HotkeyServiceTest, RestartReplacesOnlyAPortalOrAFailure)
{
    backends->fail_next(Kind::Evdev, HotkeyError::permission_needed("/dev/input"));
    make(kWayland, {.hotkey = "F9"});
    service->run_wayland_hotkey_start();
    ASSERT_EQ(service->current_backend()->kind, Kind::Portal);
    EXPECT_TRUE(service->restart_hotkey_monitoring());
    EXPECT_EQ(service->current_backend()->kind, Kind::Evdev);
    EXPECT_EQ(service->registration(HotkeyRole::Recording)->text, "F9");
    EXPECT_TRUE(service->cancel_hotkey_available());
    const auto tried = backends->tried().size();
    EXPECT_FALSE(service->restart_hotkey_monitoring());
    EXPECT_EQ(backends->tried().size(), tried);
}

TEST_F(HotkeyServiceTest, ConflictLookupUsesTheRegisteredRecordingHotkey)
{
    make(kX11, {.hotkey = "CommandOrControl+C", .repaste = ""});
    service->start_on_x11(); // fell back to CommandOrControl+Space
    EXPECT_EQ(service->find_hotkey_role_conflict(HotkeyRole::Cancel, "ctrl+space"), HotkeyRole::Recording);
    EXPECT_EQ(service->find_hotkey_role_conflict(HotkeyRole::Recording, "Escape"), HotkeyRole::Cancel);
    EXPECT_EQ(service->find_hotkey_role_conflict(HotkeyRole::Recording, "ctrl+space"), std::nullopt);
}

} // namespace
