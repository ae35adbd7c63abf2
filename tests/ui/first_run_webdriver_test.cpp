// The first-run stage as the web view paints it, step by step, in the harness
// application, whose scripted replies stand in for what this machine lacks: a
// Wayland session that needs its one-time setup and a desktop that asks for
// keyboard control through its portal.

#include "art_contrast.hpp"
#include "support/desktop_rig.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the visible step shows: its gate, title, sub, buttons and the toolbar.
constexpr const char* kStep =
    "const s = [...document.querySelectorAll('#firstRunStage section.fr-gate')].find((s) => "
    "!s.classList.contains('hidden'));"
    "if (!s) return null;"
    "const sub = s.querySelector('[data-fr=sub-row]');"
    "return {gate: s.dataset.gate || s.id, phase: s.dataset.phase || null,"
    " title: s.querySelector('.fr-title').textContent,"
    " sub: sub && !sub.classList.contains('hidden') ? s.querySelector('[data-fr=sub]').textContent : null,"
    " actions: [...s.querySelectorAll('[data-fr=actions] button')].map((b) => [b.dataset.frButton, b.textContent, "
    "b.className]),"
    " foot: [...s.querySelectorAll('[data-fr=foot] button')].map((b) => b.textContent),"
    " progress: document.getElementById('firstRunSetupText').textContent,"
    " dots: [...document.querySelectorAll('#firstRunSetupDots i')].map((i) => i.className),"
    " later: !document.getElementById('firstRunLaterBtn').classList.contains('hidden')};";

class FirstRunPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        driver.emplace(rig, OV_TEST_APP, kFreshProfile);
        for (const auto& handle : driver->command("GET", "/window/handles")) {
            driver->command("POST", "/window", {{"handle", handle}});
            if (driver->command("GET", "/title") == "Orvane")
                break;
        }
        ASSERT_TRUE(wait_until(
            [&] { return run("return document.readyState === 'complete' && !!window.__orvane;") == true; }, 30s));
    }

    json run(const std::string& script, const json& args = json::array()) { return driver->execute(script, args); }
    json call(const std::string& name, const json& args = json::object())
    {
        return driver->execute("return window.__orvane.callCommand(arguments[0], arguments[1])"
                               ".then((value) => ({value}), (error) => ({error: String(error)}));",
                               {name, args});
    }
    void reply(const std::string& command, const json& answer)
    {
        ASSERT_EQ(call("harness_reply", {{"command", command}, {"reply", answer}}), json({{"value", nullptr}}));
    }
    json sent(const std::string& name)
    {
        return run("return window.__orvaneSentCommands.filter((c) => c.name === arguments[0]).map((c) => c.args);",
                   {name});
    }
    json step() { return run(kStep); }
    bool step_is(const std::string& gate, const std::string& phase = "")
    {
        const auto now = step();
        return now.is_object() && now["gate"] == gate && (phase.empty() || now["phase"] == phase);
    }
    void click(const std::string& css) { driver->click(css); }

    DesktopRig rig{{.display = true}};
    std::optional<WebDriver> driver;
};

TEST_F(FirstRunPaint, EachStepPaintsItsTextsFromTheWaylandSetupToTheLastGrant)
{
    reply("auth_get_current_user", {{"id", "harness-user"}, {"email", "someone@example.com"}});
    reply("request_microphone_access", "granted");
    reply("get_platform_info",
          {{"platform", "linux"}, {"isWayland", true}, {"store", false}, {"needsKeyboardGrant", true}});
    reply("get_wayland_dependency_status", false);
    reply("get_heard_from_ask", true);
    reply("request_keyboard_control", {{"granted", true}});
    reply("save_heard_from", true);
    reply("format_hotkey", "Ctrl + Space");
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvane;") == true; }, 30s));

    // Signed in already: the dictation step, blocked by the Wayland setup.
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "blocked"); }, 30s)) << step().dump();
    ASSERT_TRUE(wait_until([&] { return step()["progress"] == "Setting up \u00b7 2 of 5"; }, 30s)) << step().dump();
    auto now = step();
    EXPECT_EQ(now["title"], "One-time Linux setup");
    EXPECT_EQ(now["sub"],
              "Setup asks for your password once, then lets Orvane detect the hotkey and type into apps on Wayland.");
    EXPECT_EQ(now["actions"], json::array({{"wayland-setup", "Run Wayland setup", "btn btn-primary"}}));
    EXPECT_EQ(now["foot"], json::array({"Skip this step"}));
    EXPECT_EQ(now["dots"], json::array({"is-done", "is-now", "", "", ""}));
    EXPECT_EQ(now["later"], true);
    EXPECT_EQ(run("return document.getElementById('firstRunHotkeyCaps').textContent;"), "CtrlSpace");

    // "Run Wayland setup" runs it and checks again; a ready answer unblocks the step.
    reply("run_wayland_setup", nullptr);
    reply("get_wayland_dependency_status", true);
    click("#firstRunStage [data-fr-button=wayland-setup]");
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    EXPECT_EQ(sent("run_wayland_setup").size(), 1u);
    EXPECT_EQ(step()["title"], "Press your hotkey and say anything");
    EXPECT_EQ(run("const r = document.querySelector('#firstRunStage [data-fr=mode-row]');"
                  "return [r.classList.contains('hidden'), r.querySelector('[data-fr=mode-link]').textContent];"),
              json({false, "Prefer hold to talk?"}));

    // The film: offered when the web view plays one of its formats, fetched into a blob when the demo first opens
    // (no player before), closed by "Done, let me try".
    const bool playable = run("const v = document.createElement('video');"
                              "return !!(v.canPlayType('video/webm; codecs=\"vp9\"') ||"
                              " v.canPlayType('video/mp4; codecs=\"avc1.640032\"'));") == true;
    EXPECT_EQ(run("return !document.getElementById('firstRunWatchBtn').classList.contains('hidden');") == true,
              playable);
    if (playable) {
        EXPECT_EQ(run("return document.getElementById('firstRunFilmVideo').hasAttribute('src');"), false);
        click("#firstRunWatchBtn");
        EXPECT_TRUE(wait_until([&] { return step_is("firstRunDemo"); }, 30s)) << step().dump();
        ASSERT_TRUE(wait_until(
            [&] { return run("return document.getElementById('firstRunFilmVideo').src.startsWith('blob:');") == true; },
            30s));
        EXPECT_EQ(run("return document.getElementById('firstRunStage').dataset.frDemo;"), "open");
        click("#firstRunDemoClose");
        EXPECT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
        EXPECT_EQ(run("return document.getElementById('firstRunStage').dataset.frDemo;"), "closed");
    }

    // The speed step, unmeasured.
    click("#firstRunStage section[data-gate=dictate] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << step().dump();
    now = step();
    EXPECT_EQ(now["title"], "Measure your typing speed?");
    EXPECT_EQ(now["actions"], json::array({{"test-speed", "Take the test", "btn btn-primary"}}));
    EXPECT_EQ(run("const c = document.querySelector('[data-fr=speed-card]');"
                  "return [c.querySelector('[data-fr=speed-figure]').textContent, "
                  "c.querySelector('[data-fr=speed-caption]').textContent,"
                  " c.hasAttribute('data-compared')];"),
              json({"40", "The average typist. Our default until you measure yours.", false}));

    // The heard-from step: an option with a prompt opens its field, Enter sends it with the detail.
    click("#firstRunStage section[data-gate=speed] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("source"); }, 30s)) << step().dump();
    EXPECT_EQ(step()["title"], "Where did you hear about Orvane?");
    EXPECT_EQ(run("return document.querySelectorAll('.fr-source-option').length;"), 12);
    click(".fr-source-option[data-source=other]");
    ASSERT_TRUE(wait_until([&] { return run("return document.activeElement.id;") == "firstRunSourceDetail"; }, 30s));
    EXPECT_EQ(run("const f = document.getElementById('firstRunSourceDetail');"
                  "return [f.placeholder, "
                  "document.querySelector('.fr-source-option[data-source=other]').getAttribute('aria-pressed')];"),
              json({"Where? (optional)", "true"}));
    driver->type("#firstRunSourceDetail", "a podcast\uE007");
    ASSERT_TRUE(wait_until([&] { return step_is("everywhere"); }, 30s)) << step().dump();
    EXPECT_EQ(sent("save_heard_from"), json::array({{{"source", "other"}, {"detail", "a podcast"}}}));

    // The keyboard step: asked, then granted on the last step.
    now = step();
    EXPECT_EQ(now["title"], "Now let it type everywhere");
    EXPECT_EQ(now["actions"], json::array({{"allow-ax", "Allow keyboard control", "btn btn-primary"}}));
    EXPECT_EQ(now["foot"], json::array()) << "the last step has no skip link";
    EXPECT_TRUE(run("return document.querySelector('[data-fr=tips]').classList.contains('hidden');") == true);
    click("#firstRunStage [data-fr-button=allow-ax]");
    ASSERT_TRUE(wait_until([&] { return step()["title"] == "You're set"; }, 30s)) << step().dump();
    now = step();
    EXPECT_EQ(now["progress"], "All set");
    EXPECT_EQ(now["dots"], json::array({"is-done", "is-done", "is-done", "is-done", "is-done"}));
    EXPECT_EQ(now["later"], false);
    EXPECT_EQ(now["actions"], json::array({{"finish", "Start dictating", "btn btn-primary"}}));
    EXPECT_EQ(run("return [...document.querySelectorAll('[data-fr=tips-list] .settings-row-label')].map((l) => "
                  "l.textContent);"),
              json({"Just talk", "Fix a name once", "Start with \u201cRewrite\u201d"}));

    // "Start dictating" ends on the Activity page, with the first sentence left over.
    click("#firstRunStage [data-fr-button=finish]");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('firstRunStage').classList.contains('hidden');") == true; },
        30s));
    EXPECT_EQ(run("return [localStorage.getItem('orvaneFirstRunLeftovers'), "
                  "document.getElementById('firstRunResumeText').textContent,"
                  " document.getElementById('usagePage').classList.contains('hidden')];"),
              json({"[\"dictate\"]", "Finish setting up: say your first sentence", false}));
    // The closed stage holds no film: no source, so no player and no decoded frames.
    if (playable) {
        EXPECT_EQ(run("const v = document.getElementById('firstRunFilmVideo');"
                      "return [v.hasAttribute('src'), v.networkState === HTMLMediaElement.NETWORK_EMPTY];"),
                  json({false, true}));
    }
}

TEST_F(FirstRunPaint, ASignedOutStageShowsTheSignInStepAndAFailedMicrophoneCheckBlocksTheDictation)
{
    // The page loaded before any reply was scripted: no platform answer, so no Wayland check and no keyboard step.
    reply("request_microphone_access", "apps-off");
    ASSERT_TRUE(wait_until([&] { return step_is("signin"); }, 30s)) << step().dump();
    auto now = step();
    EXPECT_EQ(now["title"], "Voice typingthat thinks.");
    EXPECT_EQ(now["sub"], "The fastest, smartest voice typing. Everywhere.");
    EXPECT_EQ(now["progress"], "Setting up \u00b7 1 of 4");
    EXPECT_EQ(now["later"], false);
    EXPECT_EQ(run("return [document.getElementById('authGateForm').parentElement.id, document.activeElement.id];"),
              json({"firstRunAuthHost", "authGateEmail"}));

    // A sign-in: the dictation step, blocked by the microphone; the strip says so too.
    reply("auth_get_current_user", {{"id", "harness-user"}, {"email", "someone@example.com"}});
    ASSERT_EQ(call("harness_emit",
                   {{"event", "auth-state-changed"},
                    {"payload",
                     {{"authenticated", true}, {"user", {{"id", "harness-user"}, {"email", "someone@example.com"}}}}}}),
              json({{"value", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "blocked"); }, 30s)) << step().dump();
    now = step();
    EXPECT_EQ(now["title"], "Orvane can't hear you yet");
    EXPECT_EQ(now["actions"], json::array({{"check-mic", "Check again", "btn btn-primary"}}));
    EXPECT_EQ(run("return document.getElementById('readyStrip').dataset.state;"), "mic-blocked");
    EXPECT_NE(run("return document.getElementById('authGateForm').parentElement.id;"), "firstRunAuthHost");

    // The check runs again by itself; once it passes, the step waits for the hotkey.
    reply("request_microphone_access", "granted");
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    EXPECT_NE(run("return document.getElementById('readyStrip').dataset.state;"), "mic-blocked");
}

TEST_F(FirstRunPaint, ASecondPressOnTheKeyCapsStopsTheTakeBeforeThePageHearsItBegan)
{
    reply("request_microphone_access", "granted");
    reply("start_recording", true);
    reply("stop_recording", true);
    reply("auth_get_current_user", {{"id", "harness-user"}, {"email", "someone@example.com"}});
    ASSERT_EQ(call("harness_emit",
                   {{"event", "auth-state-changed"},
                    {"payload",
                     {{"authenticated", true}, {"user", {{"id", "harness-user"}, {"email", "someone@example.com"}}}}}}),
              json({{"value", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();

    // The start answers at once, but no recording-started comes: the second press is the stop all the same.
    click("#firstRunHotkeyCaps");
    click("#firstRunHotkeyCaps");
    ASSERT_TRUE(wait_until([&] { return sent("stop_recording").size() == 1; }, 30s))
        << run("return window.__orvaneSentCommands.map((c) => c.name);").dump();
    EXPECT_EQ(sent("start_recording").size(), 1u);
}

namespace {
const json kUser = {{"id", "harness-user"}, {"email", "someone@example.com"}};
const json kSignedIn = {{"authenticated", true}, {"user", kUser}};
} // namespace

// A flow that closed leaves its painted regions behind; a second opening must
// not keep their buttons wired to the flow that is gone.
TEST_F(FirstRunPaint, EveryPaintedButtonOfASecondOpeningWorks)
{
    reply("auth_get_current_user", kUser);
    reply("request_microphone_access", "granted");
    reply("get_platform_info",
          {{"platform", "linux"}, {"isWayland", false}, {"store", false}, {"needsKeyboardGrant", true}});
    reply("get_heard_from_ask", true);
    reply("request_keyboard_control", {{"granted", true}});
    reply("save_heard_from", true);
    reply("format_hotkey", "Ctrl + Space");
    reply("update_config", true);
    reply("sync_preferences_now", nullptr);
    reply("set_hotkey", {{"outcome", "saved"}});
    reply("allow_hotkey_prompt", nullptr);
    reply("get_config", {{"user", json::object()}});
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvane;") == true; }, 30s));
    // A clash makes the ready step offer the other hotkeys at once.
    ASSERT_EQ(
        call("harness_emit",
             {{"window", "main"},
              {"event", "hotkey-clash"},
              {"payload", {{"hotkey", "CommandOrControl+Space"}, {"label", "Ctrl + Space"}, {"clash", "other-app"}}}}),
        json({{"value", nullptr}}));
    const auto speed_saved = [&](int wpm) {
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.getElementById('typingTestModal').classList.contains('open');") == true;
            },
            30s));
        reply("get_config", {{"user", {{"typingWpm", wpm}}}});
        run("document.getElementById('typingTestManualInput').value = '" + std::to_string(wpm) + "';");
        click("#typingTestManualSaveBtn");
        ASSERT_TRUE(wait_until([&] { return step()["title"] == "You type at " + std::to_string(wpm) + " WPM"; }, 30s))
            << step().dump();
    };
    const auto to_the_last_step = [&] {
        ASSERT_TRUE(wait_until([&] { return step_is("everywhere"); }, 30s)) << step().dump();
        click("#firstRunStage [data-fr-button=allow-ax]");
        ASSERT_TRUE(wait_until([&] { return step()["title"] == "You're set"; }, 30s)) << step().dump();
        click("#firstRunStage [data-fr-button=finish]");
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.getElementById('firstRunStage').classList.contains('hidden');") == true;
            },
            30s));
    };

    // The first opening paints every region once.
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    ASSERT_TRUE(wait_until([&] { return run("return document.querySelectorAll('.fr-preset').length;") == 3; }, 30s));
    click("#firstRunStage section[data-gate=dictate] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << step().dump();
    // The card offers the typing test's first passage.
    EXPECT_EQ(run("return document.querySelector('[data-fr=speed-passage]').textContent;"),
              "The quickest way to get an idea down is to speak it out loud, at the pace you think it. Speaking lets "
              "the words arrive complete together, so the thought is captured safely before it has a chance to slip "
              "away from you.");
    click("#firstRunStage [data-fr-button=test-speed]");
    speed_saved(60);
    click("#firstRunStage [data-fr-button=continue]");
    ASSERT_TRUE(wait_until([&] { return step_is("source"); }, 30s)) << step().dump();
    click(".fr-source-option[data-source=google]");
    to_the_last_step();

    // The second opening, from Help: each button that a region built is clicked once.
    run("document.getElementById('watchTutorialBtn').click();");
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    ASSERT_TRUE(wait_until([&] { return run("return document.querySelectorAll('.fr-preset').length;") == 3; }, 30s));
    click(".fr-preset[data-hotkey='CommandOrControl+Shift+Space']");
    ASSERT_TRUE(wait_until([&] { return sent("set_hotkey").size() == 1; }, 30s)) << "a hotkey suggestion";
    click("#firstRunStage section[data-gate=dictate] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << "the dictation step's skip: " << step().dump();
    EXPECT_EQ(step()["foot"], json::array({"Retest"}));
    click("#firstRunStage section[data-gate=speed] [data-fr=foot] button");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('typingTestModal').classList.contains('open');") == true; },
        30s))
        << "Retest";
    click("#typingTestResetBtn");
    ASSERT_TRUE(wait_until([&] { return step()["title"] == "Measure your typing speed?"; }, 30s)) << step().dump();
    click("#firstRunStage [data-fr-button=test-speed]");
    speed_saved(60);
    click("#firstRunStage [data-fr-button=continue]");
    ASSERT_TRUE(wait_until([&] { return step_is("source"); }, 30s)) << "the speed step's Continue: " << step().dump();
    click(".fr-source-option[data-source=google]");
    ASSERT_TRUE(wait_until([&] { return sent("save_heard_from").size() == 2; }, 30s)) << "a heard-from option";
    to_the_last_step();
    EXPECT_EQ(sent("request_keyboard_control").size(), 2u);

    // A third opening is left while it offers the other hotkeys; the fourth picks one of them,
    // then skips where the second clicked: the other region-built buttons.
    for (const bool pick : {false, true}) {
        run("document.getElementById('watchTutorialBtn').click();");
        ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
        ASSERT_TRUE(
            wait_until([&] { return run("return document.querySelectorAll('.fr-preset').length;") == 3; }, 30s));
        if (pick)
            break;
        click("#firstRunLaterBtn");
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.getElementById('firstRunStage').classList.contains('hidden');") == true;
            },
            30s));
    }
    click(".fr-preset[data-hotkey='CommandOrControl+Alt+Space']");
    ASSERT_TRUE(wait_until([&] { return sent("set_hotkey").size() == 2; }, 30s)) << "a suggestion of a later opening";
    click("#firstRunStage section[data-gate=dictate] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << step().dump();
    click("#firstRunStage section[data-gate=speed] [data-fr=foot] button");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('typingTestModal').classList.contains('open');") == true; },
        30s));
    click("#typingTestResetBtn");
    ASSERT_TRUE(wait_until([&] { return step()["title"] == "Measure your typing speed?"; }, 30s)) << step().dump();
    click("#firstRunStage section[data-gate=speed] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("source"); }, 30s)) << "the speed step's skip: " << step().dump();
    click("#firstRunStage section[data-gate=source] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("everywhere"); }, 30s)) << "the heard-from skip: " << step().dump();
    EXPECT_EQ(sent("save_heard_from").back(), json({{"source", "skipped"}}));
}

TEST_F(FirstRunPaint, AddLanguagesEndsTheStageOnTheLanguagesOfTheSettings)
{
    reply("auth_get_current_user", kUser);
    reply("request_microphone_access", "granted");
    reply("update_config", true);
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvane;") == true; }, 30s));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    for (const auto& [event, payload] :
         std::vector<std::pair<std::string, json>>{{"recording-started", nullptr},
                                                   {"stop-audio-recording", nullptr},
                                                   {"transcription-complete", {{"text", "one two three four five"}}}})
        ASSERT_EQ(call("harness_emit", {{"window", "main"}, {"event", event}, {"payload", payload}}),
                  json({{"value", nullptr}}));
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.querySelector('section[data-gate=dictate]').dataset.reveal;") == "numbers"; },
        30s))
        << step().dump();
    click("#firstRunStage [data-fr=add-languages]");
    ASSERT_TRUE(wait_until(
        [&] {
            return run("return !document.getElementById('settingsPage').classList.contains('hidden') && "
                       "document.getElementById('firstRunStage').classList.contains('hidden');") == true;
        },
        30s));
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('.rail-item.active')?.dataset.rail ?? null;") == "languages"; },
        30s))
        << run("return document.querySelector('.rail-item.active')?.dataset.rail ?? null;").dump();
}

// A clash that is known before the first run is over shows only the hotkey row's message;
// the dialog waits for a later sign-in after the stage was completed.
TEST_F(FirstRunPaint, TheClashDialogWaitsUntilTheFirstRunIsOver)
{
    reply("alert_dialog", nullptr);
    const std::string notice =
        "Another app also uses Ctrl + Space, so it may do two things at once. Pick another hotkey in Settings.";
    // Both events are handled in one turn of the page while its stage has not opened yet.
    const std::string before_the_stage =
        "if (!document.getElementById('firstRunStage').classList.contains('hidden')) return false;"
        "window.__orvaneDispatch('auth-state-changed', " +
        kSignedIn.dump() +
        ");"
        "window.__orvaneDispatch('hotkey-clash', {hotkey: 'CommandOrControl+Space', label: 'Ctrl + Space', "
        "clash: 'other-app'});"
        "return true;";
    bool handled = false;
    for (int attempt = 0; attempt < 20 && !handled; ++attempt) {
        driver->command("POST", "/refresh");
        ASSERT_TRUE(wait_until([&] { return !sent("get_config").empty(); }, 30s));
        handled = run(before_the_stage) == true;
    }
    ASSERT_TRUE(handled) << "the stage always opened before the page could be reached";
    ASSERT_TRUE(wait_until([&] { return step_is("signin") || step_is("dictate"); }, 30s)) << step().dump();
    const auto notices = [&] {
        return run("return window.__orvaneSentCommands.filter((c) => c.name === 'alert_dialog' && c.args.message === " +
                   json(notice).dump() + ").length;");
    };
    EXPECT_EQ(notices(), 0);
    EXPECT_EQ(run("return document.getElementById('hotkeyMessage').textContent;"),
              "Another app also uses Ctrl + Space, so it may do two things at once. Pick another hotkey.");

    // Once the stage was left, the next sign-in shows it.
    click("#firstRunLaterBtn");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('firstRunStage').classList.contains('hidden');") == true; },
        30s));
    run("window.__orvaneDispatch('auth-state-changed', " + kSignedIn.dump() + ");");
    EXPECT_TRUE(wait_until([&] { return notices() == 1; }, 30s));
}

// The typing test from the speed step: its sentence is fresh when it opens, a passage that ends too
// fast to measure still offers "Try again", and the stage hears of a saved speed before the push.
TEST_F(FirstRunPaint, TheTypingTestEndsEveryPassageAndTellsTheStageBeforeThePush)
{
    reply("auth_get_current_user", kUser);
    reply("request_microphone_access", "granted");
    reply("update_config", true);
    reply("sync_preferences_now", nullptr);
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvane;") == true; }, 30s));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 30s)) << step().dump();
    click("#firstRunStage section[data-gate=dictate] [data-fr=foot] button");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << step().dump();

    run("document.getElementById('typingBasisText').textContent = 'stale';");
    click("#firstRunStage [data-fr-button=test-speed]");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('typingTestModal').classList.contains('open');") == true; },
        30s));
    EXPECT_EQ(run("return document.getElementById('typingBasisText').textContent;"), "vs typing at 40 WPM");

    // The whole passage at once is too fast to be a speed, but the passage has ended.
    const std::string type_all = "const input = document.getElementById('typingTestInput');"
                                 "input.value = document.getElementById('typingTestPassage').textContent;"
                                 "input.dispatchEvent(new Event('input'));";
    const std::string offered = "const shown = (id) => { const e = document.getElementById(id);"
                                " return !!e && e.getClientRects().length > 0; };"
                                "return [shown('typingTestRetryBtn'), shown('typingTestUseBtn')];";
    run(type_all);
    EXPECT_EQ(run(offered), json({true, false}));
    click("#typingTestRetryBtn");
    EXPECT_EQ(run(offered), json({false, false})) << "a new attempt";
    EXPECT_TRUE(run("return document.getElementById('typingTestPassage').textContent.startsWith('Every morning');") ==
                true);

    // The speed step shows the saved speed by the time the preferences are pushed.
    run("const sent = window.__orvaneSentCommands; const push = sent.push.bind(sent);"
        "sent.push = (c) => { if (c.name === 'sync_preferences_now') window.__titleAtPush ="
        " document.querySelector('section[data-gate=speed] .fr-title').textContent; return push(c); };");
    reply("get_config", {{"user", {{"typingWpm", 60}}}});
    run("document.getElementById('typingTestManualInput').value = '60';");
    click("#typingTestManualSaveBtn");
    ASSERT_TRUE(wait_until([&] { return !sent("sync_preferences_now").empty(); }, 30s));
    EXPECT_EQ(run("return window.__titleAtPush ?? null;"), "You type at 60 WPM");
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.getElementById('typingTestModal').classList.contains('open');") == false; },
        30s));
    EXPECT_EQ(run("return document.getElementById('typingBasisText').textContent;"), "vs your 60 WPM typing");
}

// The sign-in step stands on the scheme's pixel art, its texts and the toolbar's progress light on it
// (WCAG's 3 to 1 for the large title, 4.5 to 1 for the rest); a picture of each is left for review.
TEST_F(FirstRunPaint, TheSignInStageStandsOnThePixelArtOfEachScheme)
{
    ASSERT_TRUE(wait_until([&] { return step_is("signin"); }, 30s)) << step().dump();
    ASSERT_TRUE(wait_until([&] { return run("return document.fonts.status === 'loaded';") == true; }, 30s));
    for (const auto& [dark, scene, position] :
         {std::tuple{false, "meadow-pixel-360.webp", 0.46}, std::tuple{true, "night-sea-pixel-300.webp", 0.78}}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ASSERT_EQ(call("harness_appearance", {{"dark", dark}}), json({{"value", nullptr}}));
        ASSERT_TRUE(
            wait_until([&] { return run("return matchMedia('(prefers-color-scheme: dark)').matches;") == dark; }, 30s));
        const std::string art = "return getComputedStyle(document.querySelector('section[data-gate=signin]'), "
                                "'::before').backgroundImage;";
        EXPECT_TRUE(wait_until(
            [&] {
                const auto image = run(art);
                return image.is_string() && image.get<std::string>().find(scene) != std::string::npos;
            },
            30s))
            << run(art).dump();
        // Once the colours have eased in.
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.getAnimations().filter((a) => a.playState === 'running' && "
                           "a.effect.getComputedTiming().iterations !== Infinity).length;") == 0;
            },
            30s));
        expect_readable(*driver, {{"section[data-gate=signin] .fr-title", 3.0},
                                  {"section[data-gate=signin] [data-fr=sub]", 4.5},
                                  {"#firstRunSetupText", 4.5}});
        // The picture waits for a new frame: a ticking pixel gives it one.
        run("if (!document.getElementById('frameTick')) { const tick = document.createElement('div');"
            " tick.id = 'frameTick'; Object.assign(tick.style, {position: 'fixed', width: '1px', height: '1px',"
            " opacity: '0.01', animation: 'spin 1s linear infinite'}); document.body.append(tick); }");
        const std::filesystem::path dir = OV_ART_SHOTS;
        std::filesystem::create_directories(dir);
        const auto png = dir / (std::string("signin-stage-") + (dark ? "dark" : "light") + ".png");
        driver->screenshot(png);
        run("document.getElementById('frameTick')?.remove();");
        EXPECT_TRUE(std::filesystem::file_size(png) > 8) << png;
    }
    ASSERT_EQ(call("harness_appearance", {{"dark", false}}), json({{"value", nullptr}}));
}

} // namespace
} // namespace ov::test
