/*
 * Checks how AppHotkeyHandler turns hotkey calls into effects, using a real RecordingController
 * and a bundle of recording lambdas in place of the application's services. Each test calls the
 * handler and then compares the fixture's counters and lists, or the controller's flags, with what
 * it expects. The handler holds the application only weakly, so a test can end the application's
 * life while the controller and the recorders stay readable. Inputs such as the sandbox are read
 * through lambdas when asked for, but the Wayland flag is handed over as a value, so changing it
 * takes a rebuild.
 */
#include "app/hotkeys/handler.hpp"

#include "app/recording/controller.hpp"
#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using ov::app::hotkeys::AppHotkeyHandler;
using ov::app::hotkeys::HandlerServices;
using ov::app::hotkeys::Json;
using ov::app::hotkeys::Sandbox;
using ov::hotkey::HotkeyClashKind;
using ov::hotkey::HotkeyRole;

class HotkeyHandlerTest : public testing::Test {
protected:
    // The default member initializers have all run by the time this body starts, so app and
    // controller exist when rebuild() uses them.
    HotkeyHandlerTest() { rebuild(); }

    // Replaces the handler only. The recorded events, patches and counts stay, so a test that
    // rebuilds midway has to clear what it compares.
    void rebuild()
    {
        HandlerServices services{
            .controller = [this]() -> ov::app::RecordingController& { return *controller; },
            .spawn_blocking = [this](std::function<void()>) { ++spawned; },
            .end_correction_observation = [this](std::string_view reason) { observer.emplace_back(reason); },
            .emit_main = [this](std::string_view name, Json payload) { events.emplace_back(name, payload); },
            .notify = [this](const std::string& title, const std::string& body) { notified.emplace_back(title, body); },
            .apply_settings_patch = [this](const Json& patch) { patches.push_back(patch); },
            .wayland_session = wayland,
            .sandbox = [this] { return sandbox; },
            .env = [this](std::string_view name) -> std::optional<std::string> {
                // The map's default ordering cannot look up a string_view, hence the temporary
                // string. An absent name gives nullopt, which differs from a variable set to an
                // empty string.
                auto it = env.find(std::string(name));
                return it == env.end() ? std::nullopt : std::optional(it->second);
            },
            .input_device_access = [this] { return input_access; },
            .remote_desktop_portal = [this] { return remote_desktop; },
        };
        // Any object will do as the owner, because the handler gets it as a weak pointer to const
        // void and can only tell whether it is still alive.
        handler = std::make_shared<AppHotkeyHandler>(std::weak_ptr<const void>(app), std::move(services));
    }

    std::shared_ptr<int> app = std::make_shared<int>(0);
    // The controller's clock reads this field on every call, so time stands still unless a test
    // changes it.
    std::uint64_t wall_ms = 1'700'000'000'123;
    std::shared_ptr<ov::app::RecordingController> controller =
        ov::app::RecordingController::create({.wall_clock = [this] { return wall_ms; }});
    bool wayland = false;
    Sandbox sandbox = Sandbox::None;
    std::map<std::string, std::string> env;
    bool input_access = false;
    bool remote_desktop = false;

    int spawned = 0;
    std::vector<std::string> observer;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<std::pair<std::string, std::string>> notified;
    std::vector<Json> patches;
    std::shared_ptr<AppHotkeyHandler> handler;
    ov::log::Capture log;
};

// All three calls hand over one job each, giving 3, but only the start ends the observation, with
// the reason "next_dictation".
TEST_F(HotkeyHandlerTest, StartingSpawnsTheStartAndEndsTheCorrectionObservation)
{
    handler->start_next_dictation();
    handler->stop_dictation();
    handler->repaste_last_dictation();
    EXPECT_EQ(spawned, 3);
    EXPECT_EQ(observer, std::vector<std::string>{"next_dictation"});
}

// Queries fall back to false or 0 and commands leave no trace. The controller is still alive here,
// so the unchanged key_held at the end shows that the handler goes by the application's lifetime
// and not the controller's.
TEST_F(HotkeyHandlerTest, AfterTheApplicationIsGoneNothingHappens)
{
    app.reset();
    EXPECT_FALSE(handler->is_recording());
    EXPECT_FALSE(handler->is_recording_starting());
    EXPECT_EQ(handler->is_processing_previous(), 0u);
    handler->start_next_dictation();
    handler->stop_dictation();
    handler->cancel_dictation();
    handler->repaste_last_dictation();
    handler->set_hotkey_held(true);
    handler->report_hotkey_unavailable("gone");
    handler->report_hotkey_clash({"F9", "F9", std::nullopt});
    handler->report_cancel_hotkey_available(true);
    handler->save_hotkey_setting(HotkeyRole::Cancel, "Escape");
    handler->show_hotkey_notification("a", "b");
    EXPECT_EQ(spawned, 0);
    EXPECT_TRUE(observer.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(patches.empty());
    EXPECT_TRUE(notified.empty());
    EXPECT_FALSE(controller->flags().key_held.load());
}

// Only a release stamps the time. The 5 set beforehand survives the press, and letting go replaces
// it with wall_ms, 1700000000123.
TEST_F(HotkeyHandlerTest, HeldFlagAndReleaseTime)
{
    controller->tracker().flags().key_released_ms = 5;
    handler->set_hotkey_held(true);
    EXPECT_TRUE(controller->flags().key_held.load());
    EXPECT_EQ(controller->flags().key_released_ms.load(), 5u);
    handler->set_hotkey_held(false);
    EXPECT_FALSE(controller->flags().key_held.load());
    EXPECT_EQ(controller->flags().key_released_ms.load(), wall_ms);
}

TEST_F(HotkeyHandlerTest, AStopAskedForDuringTheStartSurvivesAWithdrawal)
{
    // The stop request is tied to a start under way, so the tracker has to accept StartRequested
    // first; otherwise the rest would prove nothing.
    ASSERT_TRUE(controller->tracker().apply(ov::app::recording::TakeEvent::StartRequested));
    handler->set_stop_after_start(true);
    handler->set_stop_after_start(false);
    EXPECT_TRUE(controller->tracker().stop_requested());
}

// The outcome depends on three things. A sandboxed app on Wayland gets instructions for a custom
// shortcut, even when input access and the portal are both there. An unsandboxed Wayland session
// with neither of those gets no event. The other cases report the failure with the message passed
// in.
TEST_F(HotkeyHandlerTest, UnavailableHotkeysByDesktopAndSandbox)
{
    struct Case {
        Sandbox sandbox;
        bool wayland;
        bool input_access;
        bool remote_desktop;
        std::map<std::string, std::string> env;
        std::vector<std::pair<std::string, Json>> events;
    };
    const auto failed = std::pair<std::string, Json>{"hotkey-registration-failed", Json{{"message", "no hotkey"}}};
    // Builds the payload as a bare string with the command between escaped quotes, so "snap run
    // orvane --toggle" ends the sentence as runs "snap run orvane --toggle". followed by nothing
    // else.
    const auto instructions = [](const char* command) {
        return std::pair<std::string, Json>{
            "hotkey-unavailable",
            Json(std::string("This desktop does not let Orvane set a hotkey. In your keyboard settings, add a custom "
                             "shortcut that runs \"") +
                 command + "\".")};
    };
    // The second row has no FLATPAK_ID: the missing name counts as empty text, which leaves two
    // spaces before --toggle.
    const Case cases[] = {
        {Sandbox::Flatpak,
         true,
         false,
         false,
         {{"FLATPAK_ID", "com.orvane.app"}},
         {instructions("flatpak run com.orvane.app --toggle")}},
        {Sandbox::Flatpak, true, false, false, {}, {instructions("flatpak run  --toggle")}},
        {Sandbox::Snap, true, true, true, {{"SNAP_NAME", "orvane"}}, {instructions("snap run orvane --toggle")}},
        {Sandbox::Snap, false, false, false, {{"SNAP_NAME", "orvane"}}, {failed}},
        {Sandbox::None, false, false, false, {}, {failed}},
        {Sandbox::None, true, true, false, {}, {failed}},
        {Sandbox::None, true, false, true, {}, {failed}},
        {Sandbox::None, true, false, false, {}, {}},
    };
    for (const auto& c : cases) {
        sandbox = c.sandbox;
        wayland = c.wayland;
        input_access = c.input_access;
        remote_desktop = c.remote_desktop;
        env = c.env;
        // Without this, events from the row before would still be in the list, since rebuild()
        // keeps them.
        events.clear();
        // Needed for the Wayland flag, which the handler received as a value; the other inputs
        // would be picked up through their lambdas.
        rebuild();
        handler->report_hotkey_unavailable("no hotkey");
        // On failure the four inputs are printed as digits run together, which is enough to find
        // the row.
        EXPECT_EQ(events, c.events) << static_cast<int>(c.sandbox) << c.wayland << c.input_access << c.remote_desktop;
    }
}

// A clash without a kind reaches the page as null and writes no "also used by" line, while
// OtherApp becomes "other-app" and is logged too.
TEST_F(HotkeyHandlerTest, ReportsBecomeMainPageEvents)
{
    handler->report_hotkey_fallback({"F9", "CommandOrControl+Space", "Using Ctrl + Space"});
    handler->report_hotkey_clash({"F9", "F9", std::nullopt});
    handler->report_hotkey_clash({"F10", "F10", HotkeyClashKind::OtherApp});
    handler->report_cancel_hotkey_available(false);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, Json>>{
                          {"hotkey-fallback-used", Json{{"originalHotkey", "F9"},
                                                        {"fallbackHotkey", "CommandOrControl+Space"},
                                                        {"message", "Using Ctrl + Space"}}},
                          {"hotkey-clash", Json{{"hotkey", "F9"}, {"label", "F9"}, {"clash", nullptr}}},
                          {"hotkey-clash", Json{{"hotkey", "F10"}, {"label", "F10"}, {"clash", "other-app"}}},
                          {"cancel-hotkey-available", Json(false)},
                      }));
    // Comparing the text pins the key order: originalHotkey comes first, which a Json type that
    // sorted its keys would not give.
    EXPECT_EQ(events[0].second.dump(),
              R"({"originalHotkey":"F9","fallbackHotkey":"CommandOrControl+Space","message":"Using Ctrl + Space"})");
    EXPECT_TRUE(log.contains(ov::log::Level::Info, "Hotkey F9 unavailable; using CommandOrControl+Space instead"));
    EXPECT_TRUE(log.contains(ov::log::Level::Info, "Hotkey F10 is also used by another app"));
    EXPECT_FALSE(log.contains(ov::log::Level::Info, "Hotkey F9 is also used by"));
}

// Each role maps to its own key under "user", and each patch carries that key alone, so the other
// settings are not mentioned. An empty hotkey is passed on as an empty string instead of being
// dropped.
TEST_F(HotkeyHandlerTest, SavedHotkeysGoToTheRolesSettingsKey)
{
    handler->save_hotkey_setting(HotkeyRole::Cancel, "Escape");
    handler->save_hotkey_setting(HotkeyRole::Repaste, "F8");
    handler->save_hotkey_setting(HotkeyRole::Secondary, "");
    handler->save_hotkey_setting(HotkeyRole::Recording, "F9");
    EXPECT_EQ(patches, (std::vector<Json>{
                           Json{{"user", Json{{"cancelTranscriptionHotkey", "Escape"}}}},
                           Json{{"user", Json{{"repasteTranscriptionHotkey", "F8"}}}},
                           Json{{"user", Json{{"secondaryHotkey", ""}}}},
                           Json{{"user", Json{{"hotkey", "F9"}}}},
                       }));
}

} // namespace
