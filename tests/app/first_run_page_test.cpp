// The first-run stage and the release notes of the real program under
// WebDriver on a fresh profile: sign-in through the stand-in, a first take
// from the rig's microphone, "Set up later" and the resume banner.

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/page_session.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::read_file;
using ov::test::wait_until;

constexpr const char* kShown = "const e = document.getElementById(arguments[0]);"
                               "return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;";
constexpr const char* kStep =
    "const s = [...document.querySelectorAll('#firstRunStage section[data-gate]')]"
    ".find((s) => !s.classList.contains('hidden'));"
    "return s ? {gate: s.dataset.gate, phase: s.dataset.phase || null, reveal: s.dataset.reveal || null,"
    " title: s.querySelector('[data-fr=title]').textContent,"
    " progress: document.getElementById('firstRunSetupText').textContent} : null;";

class FirstRunPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        driver.emplace(rig, ORVANE_EXECUTABLE, ov::test::kFreshProfile);
        ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
    }

    json run(const std::string& script, const json& args = json::array()) { return driver->execute(script, args); }
    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }
    bool shown(const std::string& id) { return run(kShown, {id}) == true; }
    json step() { return run(kStep); }
    json stored(const std::string& key) { return run("return localStorage.getItem(arguments[0]);", {key}); }

    // The release notes open over the stage on a fresh profile; "Got it" closes them.
    void close_whats_new()
    {
        ASSERT_TRUE(wait_until([&] { return shown("whatsNewModal"); }, 30s));
        click("#whatsNewDoneBtn");
        ASSERT_TRUE(wait_until([&] { return !shown("whatsNewModal"); }, 30s));
    }

    // A click that names its target and leaves a picture of the window when it fails.
    void click(const std::string& css)
    {
        try {
            driver->click(css);
        } catch (const std::exception& error) {
            driver->screenshot(rig.root().parent_path() / "first-run-click-failed.png");
            throw std::runtime_error("clicking " + css + ": " + error.what());
        }
    }

    // Through the stage's inline form, up to the dictation step waiting for the hotkey.
    void sign_in_on_stage()
    {
        driver->type("#authGateEmail", "someone@example.com");
        click("#authGateSendCodeBtn");
        ASSERT_TRUE(wait_until([&] { return shown("authGateVerifyStep"); }, 30s));
        for (const char* digit : {"1", "2", "3", "4", "5", "6"})
            ov::test::press_keys(*driver, {digit});
        click("#authGateVerifyBtn");
        ASSERT_TRUE(wait_until([&] { return step_is("dictate", "ready"); }, 60s)) << step().dump();
    }

    bool step_is(const std::string& gate, const std::string& phase = "")
    {
        const auto now = step();
        return now.is_object() && now["gate"] == gate && (phase.empty() || now["phase"] == phase);
    }

    ov::test::DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    ov::test::StandInTranscription transcription{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    fs::path config = rig.config_home() / "orvane" / "config.json";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(FirstRunPage, AFreshProfileSignsInOnTheStageAndDictatesItsFirstTakeFromTheMicrophone)
{
    close_whats_new();
    ASSERT_TRUE(wait_until([&] { return step_is("signin"); }, 30s)) << step().dump();
    EXPECT_EQ(step()["title"], "Voice typingthat thinks.");
    EXPECT_EQ(step()["progress"], "Setting up \u00b7 1 of 4");
    EXPECT_TRUE(run("return document.body.classList.contains('first-run-active');") == true);
    EXPECT_FALSE(shown("firstRunLaterBtn")) << "no leaving before signing in";
    EXPECT_FALSE(shown("usagePage"));
    EXPECT_EQ(ov::test::sent_count(*driver, "reveal_first_run_window"), 1);
    EXPECT_EQ(ov::test::sent_args(*driver, "set_first_run_capture_state"), json::array({{{"active", true}}}));
    EXPECT_EQ(run("return document.getElementById('authGateForm').parentElement.id;"), "firstRunAuthHost");

    // The inline form on the stage signs in through the stand-in.
    ASSERT_NO_FATAL_FAILURE(sign_in_on_stage());

    // Signed in, the dictation step waits for the hotkey; the heard-from question is asked for.
    EXPECT_TRUE(wait_until([&] { return step()["progress"] == "Setting up \u00b7 2 of 4"; }, 30s)) << step().dump();
    EXPECT_EQ(step()["title"], "Press your hotkey and say anything");
    EXPECT_TRUE(shown("firstRunLaterBtn"));
    EXPECT_NE(run("return document.getElementById('authGateForm').parentElement.id;"), "firstRunAuthHost");
    EXPECT_EQ(run("return document.querySelector('#firstRunCanvas .fr-placeholder').textContent;"),
              "\u201cHey Devez, running ten minutes late, start without me.\u201d");
    EXPECT_EQ(ov::test::sent_count(*driver, "allow_hotkey_prompt"), 1);

    // The key caps start a take; the rig's microphone speaks; the caps stop it.
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight", speech);
    click("#firstRunHotkeyCaps");
    ASSERT_TRUE(wait_until([&] { return step_is("dictate", "listening"); }, 30s)) << step().dump();
    EXPECT_EQ(run("return document.querySelector('#firstRunStage [data-fr=pill]').dataset.state;"), "listening");
    auto playing = rig.audio().play_into_microphone(speech);
    ASSERT_TRUE(wait_until([&] { return !playing.running(); }, 30s));
    click("#firstRunHotkeyCaps");

    // The words arrive after the polish, then the numbers.
    ASSERT_TRUE(wait_until([&] { return step()["reveal"] == "numbers"; }, 60s)) << step().dump() << read_file(log);
    EXPECT_EQ(step()["title"], "That's it. You just typed with your voice");
    EXPECT_EQ(
        run("return [...document.querySelectorAll('#firstRunCanvas .fr-word')].map((w) => w.textContent).join(' ');"),
        "The quick brown fox jumps over the lazy dog.");
    EXPECT_FALSE(run("return document.querySelector('#firstRunStage [data-fr=stub]').classList.contains('hidden');") ==
                 true);
    EXPECT_GE(transcription.uploads_started(), 1);

    // On to the speed step, then "Set up later": nothing is left over after a take.
    click("#firstRunStage [data-fr-button=continue]");
    ASSERT_TRUE(wait_until([&] { return step_is("speed"); }, 30s)) << step().dump();
    EXPECT_EQ(step()["title"], "Measure your typing speed?");
    click("#firstRunLaterBtn");
    ASSERT_TRUE(wait_until([&] { return shown("usagePage") && !shown("firstRunStage"); }, 30s));
    EXPECT_EQ(stored("orvaneFirstRunVersion"), "stage-v1");
    EXPECT_EQ(stored("orvaneOnboardingWizardVersion"), "wizard-v1");
    EXPECT_EQ(stored("orvaneFirstRunLeftovers"), nullptr);
    EXPECT_FALSE(shown("firstRunResumeBanner"));
    EXPECT_TRUE(run("return document.body.classList.contains('first-run-active');") == false);
}

TEST_F(FirstRunPage, ADoubleClickOnTheKeyCapsStartsATakeAndStopsIt)
{
    close_whats_new();
    ASSERT_TRUE(wait_until([&] { return step_is("signin"); }, 30s)) << step().dump();
    ASSERT_NO_FATAL_FAILURE(sign_in_on_stage());

    // A double click: the second press comes before the start has answered.
    run("const caps = document.getElementById('firstRunHotkeyCaps'); caps.click(); caps.click(); return null;");
    ASSERT_TRUE(wait_until([&] { return ov::test::sent_count(*driver, "stop_recording") == 1; }, 30s))
        << read_file(log);
    EXPECT_EQ(ov::test::sent_count(*driver, "start_recording"), 1);
    // The take ends on its own stop: its words land, or it was too short to count.
    EXPECT_TRUE(wait_until([&] { return step_is("dictate", "landed") || step_is("dictate", "retry"); }, 60s))
        << step().dump() << read_file(log);
    EXPECT_EQ(read_file(log).find("No recording in progress, ignoring stop request"), std::string::npos)
        << read_file(log);
}

TEST_F(FirstRunPage, SetUpLaterBeforeATakeLeavesTheBannerThatReopensTheStage)
{
    close_whats_new();
    ASSERT_TRUE(wait_until([&] { return step_is("signin"); }, 30s)) << step().dump();
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate"); }, 30s)) << step().dump();

    click("#firstRunLaterBtn");
    ASSERT_TRUE(wait_until([&] { return shown("firstRunResumeBanner"); }, 30s));
    EXPECT_EQ(stored("orvaneFirstRunLeftovers"), "[\"dictate\"]");
    EXPECT_EQ(run("return document.getElementById('firstRunResumeText').textContent;"),
              "Finish setting up: say your first sentence");
    EXPECT_EQ(ov::test::sent_args(*driver, "set_first_run_capture_state").back(), json({{"active", false}}));

    // "Continue setup" opens the stage again on the dictation step; leaving again keeps the leftover.
    click("#firstRunResumeBtn");
    ASSERT_TRUE(wait_until([&] { return step_is("dictate"); }, 30s)) << step().dump();
    EXPECT_FALSE(shown("firstRunResumeBanner"));
    click("#firstRunLaterBtn");
    ASSERT_TRUE(wait_until([&] { return shown("firstRunResumeBanner"); }, 30s));
    EXPECT_EQ(stored("orvaneFirstRunLeftovers"), "[\"dictate\"]");

    // Signed out, the banner asks for a sign-in; a reload shows the banner and not the stage.
    ASSERT_TRUE(call("auth_sign_out").contains("value"));
    ASSERT_TRUE(wait_until(
        [&] {
            return run("return document.getElementById('firstRunResumeText').textContent;") ==
                   "Sign in to finish setting up";
        },
        30s));
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvaneSentCommands;") == true; },
        30s));
    ASSERT_TRUE(wait_until([&] { return shown("firstRunResumeBanner"); }, 30s));
    EXPECT_FALSE(shown("firstRunStage"));
    EXPECT_EQ(ov::test::sent_count(*driver, "reveal_first_run_window"), 0);
    EXPECT_EQ(ov::test::sent_count(*driver, "allow_shortcut_prompt"), 1);
}

TEST_F(FirstRunPage, WhatsNewOpensOnceStoresTheVersionAndFromHelpShowsTheNewestWithItsHistory)
{
    ASSERT_TRUE(wait_until([&] { return shown("whatsNewModal"); }, 30s));
    EXPECT_EQ(run("return document.getElementById('whatsNewMeta').textContent;"),
              "What's new \u00b7 Version 1.6.5 \u00b7 November 5, 2026");
    EXPECT_EQ(run("return document.activeElement.id;"), "whatsNewDoneBtn");
    ASSERT_TRUE(wait_until(
        [&] { return read_file(config).find("\"lastSeenReleaseNotesVersion\": \"1.6.5\"") != std::string::npos; }, 30s))
        << read_file(config);
    EXPECT_EQ(ov::test::sent_args(*driver, "set_last_seen_release_notes_version"),
              json::array({{{"version", "1.6.5"}}}));
    ov::test::press_keys(*driver, {"\uE00C"});
    EXPECT_TRUE(shown("whatsNewModal")) << "Escape does not close it";
    run("document.getElementById('whatsNewModal').dispatchEvent(new MouseEvent('click', {bubbles: true}));");
    EXPECT_FALSE(shown("whatsNewModal")) << "its backdrop does";

    // From Help: the newest entry, the other 21 collapsed below it, and nothing stored.
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(wait_until([&] { return step_is("dictate"); }, 30s)) << step().dump();
    click("#firstRunLaterBtn");
    ASSERT_TRUE(wait_until([&] { return shown("usagePage"); }, 30s));
    click("#navHelp");
    ASSERT_TRUE(wait_until([&] { return shown("helpPage"); }, 30s));
    click("#whatsNewOpenBtn");
    ASSERT_TRUE(wait_until([&] { return shown("whatsNewModal"); }, 30s));
    EXPECT_EQ(run("const rows = [...document.querySelectorAll('#whatsNewHistoryList .whats-new-history-row')];"
                  "return [rows.length, rows[0].querySelector('.whats-new-history-ver').textContent,"
                  " rows[20].querySelector('.whats-new-history-date').textContent,"
                  " document.getElementById('whatsNewHistoryList').classList.contains('hidden')];"),
              json({21, "1.6.4", "Apr 23", true}));
    click("#whatsNewHistoryBtn");
    EXPECT_TRUE(shown("whatsNewHistoryList"));
    EXPECT_EQ(run("return document.getElementById('whatsNewHistoryBtn').getAttribute('aria-expanded');"), "true");
    click("#whatsNewModalClose");
    EXPECT_FALSE(shown("whatsNewModal"));
    EXPECT_EQ(ov::test::sent_count(*driver, "set_last_seen_release_notes_version"), 1);

    // The next load opens nothing by itself: the stored version is the current one. Once Help's
    // button opens the dialog, the start-up check has run (it wires that button).
    driver->command("POST", "/refresh");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.readyState === 'complete' && !!window.__orvaneSentCommands;") == true; },
        30s));
    ASSERT_TRUE(wait_until(
        [&] {
            run("document.getElementById('whatsNewOpenBtn').click();");
            return shown("whatsNewModal");
        },
        30s));
    EXPECT_EQ(ov::test::sent_count(*driver, "set_last_seen_release_notes_version"), 0);
}

} // namespace
} // namespace ov::app
