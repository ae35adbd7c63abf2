#include "app/commands/wayland_keyboard.hpp"

#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ov::app::commands {
namespace {

using ov::log::Level;
using Kind = KeyboardSessionError::Kind;

// The desktop's answer in its keyboard-control dialog, scripted.
class ScriptedPortal final : public KeyboardControlPortal {
public:
    std::optional<KeyboardSessionError> failure;
    int requests = 0;

    std::expected<void, KeyboardSessionError> grant_keyboard_control() override
    {
        ++requests;
        if (failure)
            return std::unexpected(*failure);
        return {};
    }
};

struct Checks {
    bool wayland = true;
    bool sandboxed = false;
    bool access = false;
    bool grant = false;
    bool portal = false;
};

struct Asked {
    int access = 0, grant = 0, portal = 0;
};

WaylandKeyboardContext keyboard_context(const Checks& checks, Asked& asked, std::shared_ptr<ScriptedPortal> portal,
                                        std::vector<std::string>& notes)
{
    WaylandKeyboardContext context;
    context.wayland_session = checks.wayland;
    context.sandboxed = checks.sandboxed;
    context.input_access = [&asked, checks] { return ++asked.access, checks.access; };
    context.has_keyboard_control_grant = [&asked, checks] { return ++asked.grant, checks.grant; };
    context.portal_offers_keyboard_control = [&asked, checks] { return ++asked.portal, checks.portal; };
    context.portal = std::move(portal);
    context.notify = [&notes](std::string body) { notes.push_back(std::move(body)); };
    return context;
}

TEST(WaylandDependencyStatus, EachStateGivesItsAnswer)
{
    struct Case {
        const char* name;
        Checks checks;
        WaylandJson status;
        int portal_asked;
    } const cases[] = {
        {"x11", {.wayland = false, .access = true}, nullptr, 0},
        {"sandboxed", {.sandboxed = true, .access = true}, nullptr, 0},
        {"device access", {.access = true, .portal = true}, true, 0},
        {"portal with a keyboard", {.portal = true}, true, 1},
        {"neither", {}, false, 1},
        {"a saved grant alone is not typing", {.grant = true}, false, 1},
    };
    for (const auto& c : cases) {
        Asked asked;
        std::vector<std::string> notes;
        const auto context = keyboard_context(c.checks, asked, std::make_shared<ScriptedPortal>(), notes);
        EXPECT_EQ(get_wayland_dependency_status(context), c.status) << c.name;
        EXPECT_EQ(asked.portal, c.portal_asked) << c.name;
    }
}

TEST(KeyboardControlRequest, NothingIsAskedWhenTypingAlreadyWorksOrNoPortalCouldGrant)
{
    struct Case {
        const char* name;
        Checks checks;
    } const cases[] = {
        {"x11", {.wayland = false}},
        {"device access", {.access = true, .portal = true}},
        {"saved grant", {.grant = true, .portal = true}},
        {"no portal keyboard", {}},
    };
    for (const auto& c : cases) {
        Asked asked;
        std::vector<std::string> notes;
        auto portal = std::make_shared<ScriptedPortal>();
        EXPECT_TRUE(request_keyboard_portal(keyboard_context(c.checks, asked, portal, notes))) << c.name;
        EXPECT_EQ(portal->requests, 0) << c.name;
        EXPECT_TRUE(notes.empty()) << c.name;
    }
}

TEST(KeyboardControlRequest, TheDesktopsAnswerBecomesTheGrantTheLogAndTheNotifications)
{
    struct Case {
        const char* name;
        bool gnome;
        std::optional<KeyboardSessionError> failure;
        bool granted;
        std::vector<std::string> notes;
        Level level;
        const char* logged;
    } const cases[] = {
        {"granted on GNOME",
         true,
         std::nullopt,
         true,
         {"To let Orvane type for you, turn on Allow Remote Interaction, then click Share."},
         Level::Info,
         "Keyboard control allowed through the desktop portal"},
        {"refused",
         false,
         KeyboardSessionError{Kind::Refused, "keyboard control was not allowed"},
         false,
         {"To let Orvane type for you, allow keyboard control in the dialog that opens.",
          "Keyboard control was not allowed. Orvane will ask again the next time it types."},
         Level::Info,
         "Keyboard control not allowed in the desktop dialog"},
        {"no answer",
         false,
         KeyboardSessionError{Kind::TimedOut, "the keyboard control dialog got no answer within 60 s"},
         false,
         {"To let Orvane type for you, allow keyboard control in the dialog that opens."},
         Level::Warn,
         "Keyboard control could not be requested (the keyboard control dialog got no answer within 60 s) [E-WL-08]"},
    };
    for (const auto& c : cases) {
        ov::log::Capture log;
        Asked asked;
        std::vector<std::string> notes;
        auto portal = std::make_shared<ScriptedPortal>();
        portal->failure = c.failure;
        auto context = keyboard_context({.portal = true}, asked, portal, notes);
        context.gnome = c.gnome;
        EXPECT_EQ(request_keyboard_portal(context), c.granted) << c.name;
        EXPECT_EQ(portal->requests, 1) << c.name;
        EXPECT_EQ(notes, c.notes) << c.name;
        EXPECT_TRUE(log.contains(c.level, c.logged)) << c.name;
    }
}

// --- Test paste ---------------------------------------------------------

struct PasteRun {
    std::vector<std::string> notes;
    std::vector<std::string> steps; // what happened, in order
    std::optional<ov::core::desktop::FocusedApp> target_seen;
    std::string text_seen;
};

TestPasteContext paste_context(PasteRun& run)
{
    TestPasteContext context;
    context.wayland_session = true;
    context.notify = [&run](std::string body) { run.notes.push_back(std::move(body)); };
    context.move_main_window_away = [&run](bool hide) -> std::optional<bool> {
        run.steps.push_back(hide ? "hide" : "minimise");
        return true;
    };
    context.focused_app = [&run] {
        run.steps.push_back("focus");
        return std::optional<ov::core::desktop::FocusedApp>({.app_id = "gedit"});
    };
    context.insert_text = [&run](const std::optional<ov::core::desktop::FocusedApp>& target, const std::string& text) {
        run.steps.push_back("insert");
        run.target_seen = target;
        run.text_seen = text;
        return true;
    };
    context.now = [] {
        return std::chrono::sys_days{std::chrono::March / 1 / 2025} + std::chrono::hours(8) + std::chrono::minutes(15) +
               std::chrono::milliseconds(30250);
    };
    context.focus_delay = std::chrono::milliseconds(1);
    return context;
}

WaylandJson run_paste(TestPasteContext context)
{
    ov::core::async::Runtime runtime;
    return runtime.block_on(test_wayland_paste(runtime, std::move(context)));
}

TEST(TestPaste, TypesTheStampedTextIntoTheAppFocusedAfterTheWindowMovedAway)
{
    PasteRun run;
    auto context = paste_context(run);
    context.tray_usable = [] { return true; };
    const auto reply = run_paste(context);
    EXPECT_EQ(reply.dump(), R"({"success":true,"disposition":"inserted"})");
    EXPECT_EQ(run.text_seen, "Orvane test paste (2025-03-01T08:15:30.250Z)");
    EXPECT_EQ(run.target_seen, ov::core::desktop::FocusedApp{.app_id = "gedit"});
    EXPECT_EQ(run.steps, (std::vector<std::string>{"hide", "focus", "insert"}));
    EXPECT_EQ(run.notes, (std::vector<std::string>{"Test paste will run in ~1.2s. Focus the target app now.",
                                                   "Test paste sent."}));
}

TEST(TestPaste, RefusalsAndFailuresGiveTheirReplies)
{
    struct Case {
        const char* name;
        bool wayland;
        bool busy;
        bool inserts;
        const char* reply;
        std::size_t notes;
    } const cases[] = {
        {"x11", false, false, true, R"({"success":false,"error":"Not running in a Wayland session."})", 0},
        {"recording or starting", true, true, true,
         R"({"success":false,"error":"Cannot run test paste while recording."})", 0},
        {"insertion failed", true, false, false, R"({"success":false,"error":"Paste attempt failed"})", 2},
    };
    for (const auto& c : cases) {
        PasteRun run;
        auto context = paste_context(run);
        context.wayland_session = c.wayland;
        context.recording_busy = [&c] { return c.busy; };
        if (!c.inserts)
            context.insert_text = [](const auto&, const auto&) { return false; };
        EXPECT_EQ(run_paste(context).dump(), c.reply) << c.name;
        EXPECT_EQ(run.notes.size(), c.notes) << c.name;
        if (c.notes == 2) {
            EXPECT_EQ(run.notes.back(), "Test paste failed. Check logs and Wayland setup.");
        }
    }
}

TEST(TestPaste, WithoutATrayTheWindowIsMinimisedAndAFailedMoveIsLoggedButTheTestGoesOn)
{
    ov::log::Capture log;
    PasteRun run;
    auto context = paste_context(run);
    context.tray_usable = [] { return false; };
    context.move_main_window_away = [&run](bool hide) -> std::optional<bool> {
        run.steps.push_back(hide ? "hide" : "minimise");
        return false;
    };
    EXPECT_EQ(run_paste(context)["success"], true);
    EXPECT_EQ(run.steps, (std::vector<std::string>{"minimise", "focus", "insert"}));
    EXPECT_TRUE(log.contains(Level::Warn, "Test paste: could not move the main window out of the way [E-WL-02]"));
}

TEST(TestPaste, WithoutAMainWindowTheTextIsStillTypedAndNothingIsLogged)
{
    ov::log::Capture log;
    PasteRun run;
    auto context = paste_context(run);
    context.move_main_window_away = [](bool) { return std::optional<bool>(); };
    EXPECT_EQ(run_paste(context)["success"], true);
    EXPECT_FALSE(log.contains(Level::Warn, "[E-WL-02]"));
}

} // namespace
} // namespace ov::app::commands
