/*
 * Drives the hotkey commands against a real HotkeyService whose backends, key grabber and handler
 * are test doubles. Keys are fed in through ScriptedBackends; the results show in the JSON
 * replies, in the handler's recorded calls and in the service's settings and registrations.
 * Captures block until they are answered, so they run on a thread of their own while the test
 * presses keys. The last tests change the configuration instead, and check which roles are
 * released and bound again.
 */
#include "app/commands/hotkeys.hpp"

#include "app/commands/settings_commands.hpp"
#include "core/async/named_thread.hpp"
#include "core/log/log.hpp"
#include "hotkey/fake_handler.hpp"
#include "hotkey/scripted_backends.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <future>
#include <map>
#include <set>
#include <tuple>

namespace {

using namespace ov::app::commands;
using ov::hotkey::HotkeyBackendKind;
using ov::hotkey::HotkeyService;
using ov::hotkey::KeyCode;

// Answers only the backend choice and reports every other variable as unset, so the outcome does
// not depend on the desktop the tests run on.
ov::env::EnvLookup session(std::string backend)
{
    return [backend](std::string_view name) -> std::optional<std::string> {
        if (name == "OV_HOTKEY_BACKEND")
            return backend;
        return std::nullopt;
    };
}

// No service exists until a test calls start(), and `context.service` is empty until then; the
// test of the unavailable replies relies on that.
class HotkeyCommands : public testing::Test {
protected:
    void start(std::string backend = "x11", ov::hotkey::HotkeySettings settings = {.hotkey = "F9", .repaste = ""})
    {
        // The initialisers are evaluated in the order written, so `backend` is compared for the
        // grabber before the last one moves it away. Only `x11` gets a grabber.
        service = HotkeyService::create({.handler = handler,
                                         .settings = std::move(settings),
                                         .backends = backends,
                                         .grabber = backend == "x11" ? grabber : nullptr,
                                         .env = session(std::move(backend))})
                      .value();
        service->start_on_x11();
        // Looks the service up at each call through the fixture, so the context holds no copy of
        // the pointer.
        context.service = [this] { return service; };
    }

    // A capture running on a thread of its own until it answers.
    struct Capture {
        std::promise<Json> answer;
        std::future<Json> reply = answer.get_future();
        // Declared last and so destroyed first, ahead of the promise its function writes to.
        ov::core::async::NamedThread thread;
    };
    std::unique_ptr<Capture> begin_capture(const char* role)
    {
        // Kept on the heap because the thread holds a raw pointer to it: the address must stay the
        // same when ownership passes to the caller.
        auto capture = std::make_unique<Capture>();
        const auto& bindings = *service->current_backend()->bindings;
        // Read before the thread starts; read later, it could already include the new capture and
        // the wait below would never see it rise.
        const auto before = bindings.capture_generation();
        capture->thread = ov::core::async::NamedThread("ov-test-capture", [this, role, c = capture.get()] {
            // An error result becomes a JSON string, so a test comparing replies shows its text
            // and does not hang on an unanswered promise.
            auto result = capture_hotkey(context, Json{{"role", role}});
            c->answer.set_value(result ? *result : Json(result.error()));
        });
        // Keys pressed before the capture listens would be lost to it, so the caller gets control
        // only once it has begun. The generation is compared, not whether a capture is active,
        // because an older capture may still be active when a second one begins.
        EXPECT_TRUE(ov::test::wait_until([&] { return bindings.capture_generation() > before; }));
        return capture;
    }
    ov::log::Capture log;
    std::shared_ptr<ov::hotkey::test::FakeHandler> handler = std::make_shared<ov::hotkey::test::FakeHandler>();
    std::shared_ptr<ov::hotkey::test::ScriptedBackends> backends =
        std::make_shared<ov::hotkey::test::ScriptedBackends>();
    std::shared_ptr<ov::hotkey::test::FakeKeyGrabber> grabber = std::make_shared<ov::hotkey::test::FakeKeyGrabber>();
    std::shared_ptr<HotkeyService> service;
    HotkeyCommandContext context;
};

TEST(HotkeyLabelCommand, AnswersTheDisplayLabel)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"fn", "fn"}, {"CommandOrControl+Shift+F9", "Ctrl + Shift + F9"}, {"Escape", "Esc"}};
    for (const auto& [text, label] : cases)
        EXPECT_EQ(format_hotkey(Json{{"hotkey", text}}), Json(label)) << text;
    // An empty hotkey is valid and has an empty label; a missing one is an argument error.
    EXPECT_FALSE(format_hotkey(Json::object()));
}

TEST_F(HotkeyCommands, WithoutAServiceEveryCommandSaysHotkeysAreUnavailable)
{
    const Json unavailable{{"outcome", "unavailable"}, {"error", "Hotkeys are unavailable"}};
    // set_hotkey and reset_hotkey_to_default have an outcome `unavailable` of their own, while
    // capture_hotkey reports the same text under `failed`.
    EXPECT_EQ(set_hotkey(context, Json{{"role", "recording"}, {"hotkey", "F9"}}), unavailable);
    EXPECT_EQ(reset_hotkey_to_default(context, Json::object()), unavailable);
    EXPECT_EQ(capture_hotkey(context, Json{{"role", "cancel"}}),
              (Json{{"outcome", "failed"}, {"error", "Hotkeys are unavailable"}}));
}

TEST_F(HotkeyCommands, RolesAreReadByNameOrAsASingleKeyedObject)
{
    start();
    // A role may come as its name or as an object whose only key is the name; the value, null
    // here, carries nothing.
    EXPECT_EQ(set_hotkey(context, Json{{"role", Json{{"secondary", nullptr}}}, {"hotkey", "F10"}}),
              (Json{{"outcome", "saved"}}));
    EXPECT_EQ(service->settings().secondary, "F10");
    // An unknown role is an error of the call itself, not a reply with an outcome.
    const auto refused = set_hotkey(context, Json{{"role", "primary"}, {"hotkey", "F10"}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("unknown variant `primary`, expected one of `recording`, `secondary`, `cancel`, "
                                   "`repaste`"),
              std::string::npos)
        << refused.error();
}

TEST_F(HotkeyCommands, SetAndResetRefuseAHotkeyOfAnotherRole)
{
    // The cancel hotkey is set to what reset_hotkey_to_default gives the recording role, so both
    // commands below run into the same conflict.
    start("x11", {.hotkey = "F9", .cancel = "CommandOrControl+Space", .repaste = ""});
    EXPECT_EQ(
        set_hotkey(context, Json{{"role", "recording"}, {"hotkey", "CommandOrControl+Space"}}),
        (Json{{"outcome", "conflict"}, {"error", "This hotkey is already used for cancel transcription hotkey."}}));
    // The reset is checked the same way: the default is the cancel hotkey here.
    EXPECT_EQ(
        reset_hotkey_to_default(context, Json::object()),
        (Json{{"outcome", "conflict"}, {"error", "This hotkey is already used for cancel transcription hotkey."}}));
    // Neither refusal may have replaced the old hotkey.
    EXPECT_EQ(service->settings().hotkey, "F9");
}

TEST_F(HotkeyCommands, ResetSavesTheDefaultAndLogsTheChange)
{
    start();
    EXPECT_EQ(reset_hotkey_to_default(context, Json::object()), (Json{{"outcome", "saved"}}));
    EXPECT_TRUE(log.contains(ov::log::Level::Info, "Recording hotkey changed to CommandOrControl+Space"));
    EXPECT_EQ(handler->take().back(), "save 0: CommandOrControl+Space");
    // A plain letter needs a modifier, whereas the function keys used in the other tests stand
    // alone.
    EXPECT_EQ(set_hotkey(context, Json{{"role", "repaste"}, {"hotkey", "K"}}),
              (Json{{"outcome", "invalid"},
                    {"error", "Hotkey must include at least one modifier key (except for function keys F1-F24 and "
                              "special keys like Escape)"}}));
}

// Plays key sequences into a waiting capture and checks the combination it answers with. A capture
// ends when a key that is no modifier goes down, or when a modifier is let go with nothing else
// pressed.
TEST_F(HotkeyCommands, CapturedCombinations)
{
    start();
    struct Case {
        const char* role;
        std::vector<std::pair<KeyCode, bool>> keys;
        Json reply;
    };
    const auto captured = [](const char* hotkey, bool confirm) {
        return Json{{"outcome", "captured"}, {"hotkey", hotkey}, {"needsConfirmation", confirm}};
    };
    // Left Control pressed and released gives `LeftControl`, which needs confirmation for
    // recording but not for cancel. Control, Shift and Space give their combination as soon as
    // Space goes down, with no release. Right Alt with left Alt and K gives `AltGr+K`: the left
    // Alt is left out. Both Shift keys give the sideless `Shift` at the first release. Code 464
    // adds nothing to the F8 that follows it.
    const Case cases[] = {
        {"recording", {{KEY_LEFTCTRL, true}, {KEY_LEFTCTRL, false}}, captured("LeftControl", true)},
        {"cancel", {{KEY_LEFTCTRL, true}, {KEY_LEFTCTRL, false}}, captured("LeftControl", false)},
        {"recording",
         {{KEY_LEFTCTRL, true}, {KEY_LEFTSHIFT, true}, {KEY_SPACE, true}},
         captured("CommandOrControl+Shift+Space", false)},
        {"recording", {{KEY_RIGHTALT, true}, {KEY_LEFTALT, true}, {KEY_K, true}}, captured("AltGr+K", false)},
        {"recording",
         {{KEY_LEFTSHIFT, true}, {KEY_RIGHTSHIFT, true}, {KEY_RIGHTSHIFT, false}},
         captured("Shift", true)},
        {"repaste", {{464, true}, {KEY_F8, true}}, captured("F8", false)},
        {"secondary", {{KEY_RIGHTCTRL, true}, {KEY_RIGHTCTRL, false}}, captured("RightControl", true)},
    };
    for (const auto& c : cases) {
        auto capture = begin_capture(c.role);
        for (const auto& [code, pressed] : c.keys)
            backends->key(code, pressed);
        // Blocks until the capture thread has answered.
        EXPECT_EQ(capture->reply.get(), c.reply) << c.reply.dump();
        // Keys still down would count in the next case: let them all go.
        for (const auto& [code, pressed] : c.keys)
            backends->key(code, false);
        // The next case begins only when this capture is over, so its keys cannot run into the old
        // one.
        EXPECT_TRUE(ov::test::wait_until([&] { return !service->current_backend()->bindings->capture_active(); }));
    }
    // No hold survives a capture.
    const auto calls = handler->take();
    // Guards the iterator arithmetic below, which needs at least two calls.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector(calls.end() - 2, calls.end()), (std::vector<std::string>{"released", "no-stop-after-start"}));
}

TEST_F(HotkeyCommands, ANewCaptureOrAChangeCancelsTheOneWaiting)
{
    start();
    // The second capture starts while the first still waits, and the first is answered as
    // cancelled, not left hanging.
    auto first = begin_capture("recording");
    auto second = begin_capture("recording");
    EXPECT_EQ(first->reply.get(), (Json{{"outcome", "cancelled"}}));
    // Setting the hotkey of a different role is enough to end the waiting capture.
    EXPECT_EQ(set_hotkey(context, Json{{"role", "cancel"}, {"hotkey", "F7"}}), (Json{{"outcome", "saved"}}));
    EXPECT_EQ(second->reply.get(), (Json{{"outcome", "cancelled"}}));
    // With the capture over, keys reach the bindings again.
    handler->take();
    // F9 is the recording hotkey from start(); the handler sees it only because no capture takes
    // the keys any more.
    backends->key(KEY_F9, true);
    EXPECT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }));
}

TEST_F(HotkeyCommands, CaptureWithNothingPressedTimesOutAfterTenSeconds)
{
    start();
    // Pins the default limit, since nothing in the fixture sets it.
    ASSERT_EQ(context.capture_limit, std::chrono::seconds(10));
    EXPECT_EQ(capture_hotkey(context, Json{{"role", "recording"}}), (Json{{"outcome", "timedOut"}}));
}

TEST_F(HotkeyCommands, CaptureOnThePortalIsNotSupported)
{
    start("portal");
    // Called directly: begin_capture() would wait for a capture to begin, and here the command
    // refuses.
    EXPECT_EQ(capture_hotkey(context, Json{{"role", "recording"}}),
              (Json{{"outcome", "failed"}, {"error", "hotkey capture is not supported by the Portal backend"}}));
}

TEST_F(HotkeyCommands, CaptureWhereWaylandMonitoringFailedSaysItIsNotAvailable)
{
    // Has to be scripted before start(), which is when the service first turns to its backends.
    backends->fail_always(HotkeyBackendKind::Evdev, ov::hotkey::HotkeyError::failed("no keyboards"));
    start("evdev");
    EXPECT_EQ(capture_hotkey(context, Json{{"role", "recording"}}),
              (Json{{"outcome", "failed"}, {"error", "Wayland hotkey monitoring is not available"}}));
}

TEST_F(HotkeyCommands, ASettingsChangeOfTheHotkeyRegistersIt)
{
    start();
    ov::test::TempDir dir{"orvane-hotkey-settings"};
    ov::core::async::Runtime runtime{{.workers = 2}};
    SettingsContext settings{.settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0")};
    // Connects the two halves: from here a change in the configuration reaches the service without
    // a command that names a hotkey.
    follow_hotkey_settings(runtime, *settings.settings, service);
    ASSERT_TRUE(update_config(settings, Json{{"partial", Json{{"user", Json{{"hotkey", "F10"}}}}}}));
    // The follower works on the runtime's threads, so the new registration appears some time after
    // update_config has returned.
    EXPECT_TRUE(
        ov::test::wait_until([&] { return service->registration(ov::hotkey::HotkeyRole::Recording)->text == "F10"; }));
    handler->take();
    // A press shows that F10 is really bound, not just noted in the registration.
    backends->key(KEY_F10, true);
    EXPECT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }));
}

// The roles a change let go of and bound again, on the key grabs of X11 and on the shortcuts
// portal: each role is registered again only when a setting it depends on changed.
TEST(HotkeySettingsChange, RegistersAgainOnlyTheRolesWhoseSettingsChanged)
{
    using Roles = std::set<std::string>;
    // `cancel_armed` tells whether the cancel hotkey is registered before the change; `again` is
    // the set of roles that must be both released and bound by it.
    struct Case {
        const char* backend;
        Json change;
        bool cancel_armed;
        Roles again;
    };
    // Every role gets a key of its own, so a call can be matched to one role and no change in the
    // table collides with another hotkey.
    const Json base{{"hotkey", "F9"},
                    {"secondaryHotkey", "F10"},
                    {"cancelTranscriptionHotkey", "F6"},
                    {"repasteTranscriptionHotkey", "F8"},
                    {"toggleRecordingHotkey", false}};
    // Changing either recording hotkey renews both of them and repaste. A new cancel hotkey renews
    // repaste in any case, but cancel itself only where it is armed and on X11; on the portal it
    // is left alone even when armed. The toggle setting touches only the two recording roles.
    const Case cases[] = {
        {"x11", {{"toggleRecordingHotkey", true}}, true, {"recording", "secondary"}},
        {"x11", {{"hotkey", "F11"}}, false, {"recording", "secondary", "repaste"}},
        {"x11", {{"secondaryHotkey", "F12"}}, false, {"recording", "secondary", "repaste"}},
        {"x11", {{"cancelTranscriptionHotkey", "F7"}}, true, {"cancel", "repaste"}},
        {"x11", {{"cancelTranscriptionHotkey", "F7"}}, false, {"repaste"}},
        {"x11", {{"repasteTranscriptionHotkey", "F7"}}, true, {"repaste"}},
        {"portal", {{"toggleRecordingHotkey", true}}, false, {"recording", "secondary"}},
        {"portal", {{"cancelTranscriptionHotkey", "F7"}}, true, {"repaste"}},
        {"portal", {{"repasteTranscriptionHotkey", "F7"}}, false, {"repaste"}},
    };
    const auto role_of = [](std::string_view id) -> std::string {
        const std::map<std::string_view, std::string> roles{
            {"1", "recording"}, {"2", "secondary"}, {"3", "cancel"}, {"4", "repaste"}};
        // An id outside the four makes at() throw, so an unexpected binding fails the test.
        return roles.at(id);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + " " + c.change.dump() + (c.cancel_armed ? " cancel armed" : ""));
        ov::test::TempDir dir{"orvane-hotkey-roles"};
        SettingsContext settings{.settings =
                                     std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.0")};
        // Subscribed before the base settings are written, so their announcement is part of the
        // count taken later as the starting point.
        auto receiver = settings.settings->subscribe();
        ASSERT_EQ(update_config(settings, Json{{"partial", Json{{"user", base}}}}), Json(true));
        // Taken from the configuration by the same conversion functions the application code
        // offers, not written out by hand.
        const auto before = service_hotkey_settings(hotkey_settings(settings.settings->user_config()));

        const bool x11 = std::string_view(c.backend) == "x11";
        auto backends = std::make_shared<ov::hotkey::test::ScriptedBackends>();
        auto grabber = std::make_shared<ov::hotkey::test::FakeKeyGrabber>();
        auto service = HotkeyService::create({.handler = std::make_shared<ov::hotkey::test::FakeHandler>(),
                                              .settings = before,
                                              .backends = backends,
                                              .grabber = x11 ? grabber : nullptr,
                                              .env = session(c.backend)})
                           .value();
        if (x11)
            service->start_on_x11();
        else
            service->run_wayland_hotkey_start();
        if (c.cancel_armed)
            service->register_cancel_hotkey(true);
        // Starting and arming have already made calls of their own; they are dropped so that only
        // those caused by the change are left.
        backends->take_calls();
        grabber->take_calls();

        // What the hotkeys' follower does once the change is announced to it.
        const auto hotkeys_announced = receiver.get_and_mark_seen().count(ov::core::SettingsTopic::Hotkeys);
        ASSERT_EQ(update_config(settings, Json{{"partial", Json{{"user", c.change}}}}), Json(true));
        const auto change = receiver.get_and_mark_seen();
        // Exactly one announcement on the hotkeys topic per change: with none the follower would
        // miss it, with two it would apply it twice.
        ASSERT_EQ(change.count(ov::core::SettingsTopic::Hotkeys), hotkeys_announced + 1);
        // Applied on the test's own thread, so the calls can be read next without waiting.
        apply_hotkey_settings(*service, *change.user);
        Roles released;
        Roles bound;
        for (const auto& call : backends->take_calls()) {
            // A call is a verb, a space and an id. In `release 4` the space is at 7, so the id is
            // `4`, the repaste role; a call with any other verb counts as a binding.
            const auto space = call.find(' ');
            (call.starts_with("release") ? released : bound).insert(role_of(std::string_view(call).substr(space + 1)));
        }
        EXPECT_EQ(released, c.again);
        EXPECT_EQ(bound, c.again);

        // On X11 the grabs follow: a role left alone keeps its grab, the others give up
        // their old combination and grab their new one.
        const auto after = service->settings();
        // The order of the grabs is left open, but their number is not. A change of the recording
        // hotkey from F9 to F11 expects six: F9 given up and F11 taken, and F10 and F8 each given
        // up and taken again.
        std::multiset<std::string> grabs;
        // The cancel role is not listed: even where it is registered again, no grab or ungrab is
        // expected for it.
        for (const auto& [role, old_text, new_text] : {std::tuple("recording", before.hotkey, after.hotkey),
                                                       std::tuple("secondary", *before.secondary, *after.secondary),
                                                       std::tuple("repaste", before.repaste, after.repaste)})
            if (x11 && c.again.contains(role))
                grabs.insert({"ungrab " + old_text, "grab " + new_text});
        // On the portal the expected set is empty, so a grab of any kind fails here.
        const auto calls = grabber->take_calls();
        EXPECT_EQ(std::multiset<std::string>(calls.begin(), calls.end()), grabs);
        // Repaste must end up with its configured text in every case, whether it was registered
        // again or left alone.
        EXPECT_EQ(service->registration(ov::hotkey::HotkeyRole::Repaste)->text, after.repaste);
    }
}

} // namespace
