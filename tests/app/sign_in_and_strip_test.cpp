// Sign-in, the account and the footer strip on the real program's main page
// under WebDriver, against the loopback stand-in of the web services.

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/speech.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_transcription.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::read_file;
using ov::test::wait_until;

class SignedOutPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so no body reaches the
        // still empty driver.
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        driver.emplace(rig, ORVANE_EXECUTABLE);
        // The version is part of the awaited text, so this line has to change together with the
        // version the program logs, or every test here stops in SetUp.
        ASSERT_TRUE(wait_until([&] { return read_file(log).find("Orvane 1.6.5 started") != std::string::npos; }, 60s))
            << read_file(log);
        // Scripts run in whatever document is current, so the address must be the main page's
        // before any test looks up an element. The log line awaited next then tells that the
        // window has finished loading.
        ASSERT_TRUE(wait_until([&] { return driver->command("GET", "/url") == "orvane://localhost/index.html"; }, 60s));
        ASSERT_TRUE(wait_until([&] { return read_file(log).find("Main window loaded") != std::string::npos; }, 30s))
            << read_file(log);
    }

    // The script is a function body: it needs its own return to give a value, and the entries of
    // args reach it as arguments[0] and onwards.
    json run(const std::string& script, const json& args = json::array()) { return driver->execute(script, args); }

    // Runs a native command by name, past the page's controls. The reply is an object that holds
    // the result under "value", so tests compare with {"value": true} or check that the key is
    // there.
    json call(const std::string& name, const json& args = json::object()) { return driver->call_command(name, args); }

    // An element counts as shown when it exists, lacks the hidden class and has a layout box. The
    // last condition catches an element whose ancestor is not displayed: its own class list looks
    // visible, but getClientRects() is empty.
    bool shown(const std::string& id)
    {
        return run("const e = document.getElementById(arguments[0]);"
                   "return !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;",
                   {id}) == true;
    }

    // Keys typed one after another into whatever has the focus.
    void press(const std::vector<std::string>& keys)
    {
        // Each key goes down and up before the next one starts, so two keys become four actions
        // and are never held together as a chord.
        json actions = json::array();
        for (const auto& key : keys) {
            actions.push_back({{"type", "keyDown"}, {"value", key}});
            actions.push_back({{"type", "keyUp"}, {"value", key}});
        }
        // One keyboard source carries the whole list, which makes the driver play the actions in
        // order within a single request.
        driver->command("POST", "/actions",
                        {{"actions", {{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}}}});
        // Releases the driver's input state, so nothing from this sequence is still held when the
        // next one begins.
        driver->command("DELETE", "/actions");
    }

    // Reads the boxes, the focus and the button in one script, so the three belong to the same
    // moment. "focused" is the index of the active box, or -1 when the focus is elsewhere;
    // "verify" is the button's disabled flag, so true means the code cannot be sent yet.
    json code_boxes()
    {
        return run("const boxes = [...document.querySelectorAll('#authGateOtpInputs .otp-code-input')];"
                   "return {values: boxes.map((b) => b.value), focused: boxes.indexOf(document.activeElement),"
                   " verify: document.getElementById('authGateVerifyBtn').disabled};");
    }

    std::size_t codes_sent() { return rig.stand_in().requests_to("/auth/v1/otp").size(); }

    // Has to stay the first member: account, transcription and log are initialised from it, and
    // members are destroyed in reverse order, so the driver goes before the desktop it runs on.
    ov::test::DesktopRig rig{{.display = true, .audio = true, .stand_in = true}};
    ov::test::StandInAccount account{rig.stand_in()};
    ov::test::StandInTranscription transcription{rig.stand_in()};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    // Empty until SetUp has found WebKitWebDriver, because constructing it in place is what starts
    // the session.
    std::optional<ov::test::WebDriver> driver;
};

// Records, on every change under the Activity overlay, whether the overlay and the success step show.
constexpr const char* kWatchUnlocking =
    "window.__unlocking = [];"
    "const overlay = document.getElementById('usageAuthOverlay');"
    "const seen = (e) => !!e && !e.classList.contains('hidden') && e.getClientRects().length > 0;"
    "const note = () => window.__unlocking.push({overlay: seen(overlay),"
    " success: seen(document.getElementById('authGateSuccessStep')),"
    " text: document.querySelector('#authGateSuccessStep .otp-success-text').textContent});"
    "new MutationObserver(note).observe(document.body, {subtree: true, attributes: true, childList: true});";

TEST_F(SignedOutPage, TheInlineFormHintsATypoTakesATypedOrPastedCodeAndUnlocksTheWorkspace)
{
    // Signed out, the Activity page shows its overlay holding the inline form.
    ASSERT_TRUE(wait_until([&] { return shown("usageAuthOverlay") && shown("authGateEmail"); }, 30s));
    // The inline form is one element that moves between places in the page, so its closest overlay
    // tells where it is now. After the sign-in below it is back in authGateFormHome.
    EXPECT_EQ(run("return document.getElementById('authGateForm').closest('.page-blur-overlay').id;"),
              "usageAuthOverlay");
    // The last argument of an asynchronous script is the driver's completion callback. Calling it
    // once the subscription's promise resolves means the listener is in place before anything
    // below can change the sign-in state.
    driver->run_async("const done = arguments[arguments.length - 1]; window.__auth = [];"
                      "window.__orvane.subscribeEvent('auth-state-changed', (e) => window.__auth.push(e.payload))"
                      ".then(() => done(1));");

    // An address one edit from a common domain: the first send only shows the hint.
    driver->type("#authGateEmail", "someone@gmial.com");
    // The shown hint proves that this click was handled, so the zero count of requests below is a
    // real refusal to send and not a request still on its way.
    driver->click("#authGateSendCodeBtn");
    ASSERT_TRUE(wait_until([&] { return shown("authGateEmailHint"); }, 30s));
    EXPECT_EQ(run("return document.getElementById('authGateEmailHint').textContent;"),
              "Did you mean someone@gmail.com?");
    EXPECT_EQ(codes_sent(), 0u);
    // Taking the suggestion corrects the field, returns the focus to it and hides the hint, but
    // sends nothing; that takes another click on the send button.
    driver->click("#authGateEmailHintBtn");
    EXPECT_EQ(run("return [document.getElementById('authGateEmail').value, document.activeElement.id];"),
              json({"someone@gmail.com", "authGateEmail"}));
    EXPECT_FALSE(shown("authGateEmailHint"));

    driver->click("#authGateSendCodeBtn");
    ASSERT_TRUE(wait_until([&] { return shown("authGateVerifyStep"); }, 30s));
    // Asserted and not merely expected, because the next line indexes the first request.
    ASSERT_EQ(codes_sent(), 1u);
    EXPECT_NE(rig.stand_in().requests_to("/auth/v1/otp")[0].body.find("someone@gmail.com"), std::string::npos);
    EXPECT_EQ(run("return document.getElementById('authGateEmailDisplay').textContent;"), "someone@gmail.com");
    // The countdown may lose a second between the step appearing and this script, so both 60s and
    // 59s are accepted.
    EXPECT_EQ(run("const b = document.getElementById('authGateResendBtn');"
                  "return [b.disabled, /^Resend code \\((60|59)s\\)$/.test(b.textContent)];"),
              json({true, true}))
        << run("return document.getElementById('authGateResendBtn').textContent;");

    // Typed digits move along the boxes; five are not enough.
    ASSERT_EQ(code_boxes()["focused"], 0);
    // The letter is refused without using up a box: after "a" and five digits the values are 1 to
    // 5, the focus is on the sixth box (index 5) and the button is still disabled.
    press({"a", "1", "2", "3", "4", "5"});
    EXPECT_EQ(code_boxes(), json({{"values", {"1", "2", "3", "4", "5", ""}}, {"focused", 5}, {"verify", true}}));
    // A code pasted into the third box fills all six and focuses the last.
    run("const box = document.querySelectorAll('#authGateOtpInputs .otp-code-input')[2];"
        "const data = new DataTransfer(); data.setData('text/plain', '123-456');"
        "box.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));");
    // The dash in "123-456" is dropped and filling starts at the first box although the paste went
    // to the third, so the boxes read 1 to 6 and the button is enabled.
    EXPECT_EQ(code_boxes(), json({{"values", {"1", "2", "3", "4", "5", "6"}}, {"focused", 5}, {"verify", false}}));

    // The observer must be in place before the click: the success step is brief, and polling from
    // the test could miss it altogether.
    run(kWatchUnlocking);
    driver->click("#authGateVerifyBtn");
    ASSERT_TRUE(wait_until([&] { return !shown("usageAuthOverlay"); }, 30s));
    const auto unlocking = run("return window.__unlocking;");
    // One recorded moment must have the overlay, the success step and its text together; seeing
    // them at different moments would not show that the page paused on that step.
    bool paused = false;
    for (const auto& moment : unlocking)
        paused = paused || (moment["overlay"] == true && moment["success"] == true &&
                            moment["text"] == "Unlocking your workspace\u2026");
    EXPECT_TRUE(paused) << "the overlay showed the unlocking step before it went: " << unlocking.dump();

    // The page heard the sign-in and shows the account.
    ASSERT_TRUE(wait_until([&] { return !run("return window.__auth;").empty(); }, 30s));
    EXPECT_EQ(run("return window.__auth[0].authenticated;"), true);
    EXPECT_TRUE(shown("headerAuthAuthenticated"));
    EXPECT_FALSE(shown("headerAuthUnauthenticated"));
    EXPECT_EQ(run("return [document.getElementById('headerUserEmail').textContent,"
                  " document.getElementById('headerUserAvatar').textContent,"
                  " document.getElementById('accountPaneEmail').textContent,"
                  " document.getElementById('readyStrip').dataset.state];"),
              json({"someone@gmail.com", "S", "someone@gmail.com", "ready"}));
    EXPECT_EQ(run("return document.getElementById('authGateForm').parentElement.id;"), "authGateFormHome");
}

TEST_F(SignedOutPage, AskingForASignInBesideAnOverlayFocusesItsFormWhileTheToolbarOpensTheDialog)
{
    ASSERT_TRUE(wait_until([&] { return shown("usageAuthOverlay") && shown("authGateEmail"); }, 30s));
    // The focus is taken away first, so finding it in the form afterwards can only come from the
    // event. The result is read without a wait, which relies on the page handling the dispatch
    // before the script returns.
    run("document.activeElement.blur(); window.__orvaneDispatch('show-otp-modal', null);");
    EXPECT_EQ(run("return document.activeElement.id;"), "authGateEmail");
    EXPECT_FALSE(shown("otpLoginModal"));

    driver->click("#toolbarSignInBtn");
    ASSERT_TRUE(wait_until([&] { return shown("otpLoginModal"); }, 30s));
    EXPECT_EQ(run("return document.activeElement.id;"), "otpEmail");
    EXPECT_TRUE(shown("otpEmailStep"));
    driver->screenshot(OV_SIGN_IN_PNG);
    // This code point is WebDriver's Escape key.
    press({"\uE00C"});
    EXPECT_TRUE(shown("otpLoginModal")) << "Escape does not close it";
    // The event is dispatched on the overlay element itself, so its target is the backdrop and not
    // something inside the dialog.
    run("const overlay = document.getElementById('otpLoginModal');"
        "overlay.dispatchEvent(new MouseEvent('click', {bubbles: true}));");
    EXPECT_FALSE(shown("otpLoginModal")) << "a click on its backdrop does";
}

TEST_F(SignedOutPage, SignOutFromTheMenuLeavesThePageAndTheProgramSignedOutEvenWhenTheServiceFails)
{
    // Signing in through the commands leaves out the form, which has its own test; the page still
    // has to learn of it, hence the wait for the header.
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(wait_until([&] { return shown("headerAuthAuthenticated"); }, 30s));
    EXPECT_FALSE(shown("usageAuthOverlay"));

    // Set before the click, so that the sign-out request meets the failure.
    rig.stand_in().reply("POST", "/auth/v1/logout", {.status = 500, .body = R"({"error":"unavailable"})"});
    // The sign-out button has no layout box until the menu is open, so the menu comes first and
    // the button is awaited before it is clicked.
    driver->click("#headerUserMenu");
    ASSERT_TRUE(wait_until([&] { return shown("headerSignOutBtn"); }, 30s));
    driver->click("#headerSignOutBtn");
    ASSERT_TRUE(wait_until([&] { return shown("headerAuthUnauthenticated") && shown("usageAuthOverlay"); }, 30s));
    // Waited for on its own, since the page may show the signed-out state before the request has
    // reached the service.
    EXPECT_TRUE(wait_until([&] { return !rig.stand_in().requests_to("/auth/v1/logout").empty(); }, 30s));
    // The button must be back to its normal label and enabled, or it would be stuck in its busy
    // state at the next sign-in.
    EXPECT_EQ(run("return [document.querySelector('#headerSignOutBtn .dropdown-label').textContent,"
                  " document.getElementById('headerSignOutBtn').disabled,"
                  " document.getElementById('readyStrip').dataset.state];"),
              json({"Sign out", false, "signed-out"}));
    // A null user from the native side shows that the sign-out is not just a change of the page's
    // looks.
    EXPECT_EQ(call("auth_get_current_user"), json({{"value", nullptr}})) << "the stored sign-in went too";
}

TEST_F(SignedOutPage, DeletingTheAccountFromTheSettingsPaneSignsThePageOutOnTheSettingsOverlay)
{
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(wait_until([&] { return shown("headerAuthAuthenticated"); }, 30s));
    driver->click("#navSettings");
    ASSERT_TRUE(wait_until([&] { return shown("accountDeleteBtn"); }, 30s));
    EXPECT_EQ(run("return [document.getElementById('accountPaneEmail').textContent,"
                  " document.getElementById('accountPaneAvatar').textContent,"
                  " document.getElementById('accountPaneStatus').textContent];"),
              json({"someone@example.com", "S", "Your words and dictionary sync to this account"}));
    EXPECT_FALSE(shown("settingsAuthOverlay"));

    driver->click("#accountDeleteBtn");
    ASSERT_TRUE(wait_until([&] { return shown("deleteAccountModal"); }, 30s));
    press({"\uE00C"});
    EXPECT_TRUE(shown("deleteAccountModal")) << "Escape does not close it";
    driver->click("#deleteAccountConfirmBtn");
    ASSERT_TRUE(wait_until([&] { return !shown("deleteAccountModal"); }, 30s));
    // Read without a wait, because the dialog closes only after the request was made; a count of
    // two would mean the deletion was sent twice.
    EXPECT_EQ(rig.stand_in().requests_to("/api/users/me").size(), 1u);
    // The native side signs out; the Settings page shows its overlay with the inline form.
    ASSERT_TRUE(wait_until([&] { return shown("settingsAuthOverlay") && shown("authGateEmail"); }, 30s));
    EXPECT_TRUE(shown("headerAuthUnauthenticated"));
    EXPECT_EQ(run("return [document.getElementById('accountPaneEmail').textContent,"
                  " document.getElementById('accountPaneAvatar').textContent,"
                  " document.getElementById('accountDeleteRow').classList.contains('hidden')];"),
              json({"Not signed in", "·", true}));
    // The dialog is reused, so its button must have its first label again after the deletion.
    EXPECT_EQ(run("return document.getElementById('deleteAccountConfirmBtn').textContent;"), "Delete account");

    // On the Help page no overlay shows.
    driver->click("#navHelp");
    EXPECT_TRUE(wait_until([&] { return !shown("settingsAuthOverlay"); }, 30s));
    // Counts the overlays of all pages, so one left open on a page other than Settings would be
    // noticed too.
    EXPECT_EQ(run("return [...document.querySelectorAll('.page-blur-overlay')].filter((o) =>"
                  " !o.classList.contains('hidden')).length;"),
              0);
}

// Samples the strip's state and its glyph's pixels every 40 ms, marked while the
// test plays speech into the microphone.
constexpr const char* kWatchStrip =
    "window.__strip = []; window.__stripStates = [];"
    "const strip = document.getElementById('readyStrip');"
    "new MutationObserver(() => window.__stripStates.push(strip.dataset.state))"
    ".observe(strip, {attributes: true, attributeFilter: ['data-state']});"
    "const glyph = document.getElementById('stripGlyph');"
    "const ctx = glyph.getContext('2d');"
    "window.__stripTimer = setInterval(() => {"
    "  let sum = 0;"
    "  if (glyph.width > 1) { const d = ctx.getImageData(0, 0, glyph.width, glyph.height).data;"
    "    for (let i = 3; i < d.length; i += 4) sum += d[i] * (i % 97); }"
    "  const last = window.__strip[window.__strip.length - 1];"
    "  const state = strip.dataset.state;"
    "  const speaking = !!window.__speaking;"
    "  if (!last || last.state !== state || last.sum !== sum || last.speaking !== speaking)"
    "    window.__strip.push({state, sum, speaking});"
    "}, 40);";

TEST_F(SignedOutPage, ATakeFromTheMicrophoneDrivesTheStripToReadyAndItsGlyphDrawsTheLiveLevels)
{
    // Signed out is the starting state; waiting for it first makes the later "ready" a change
    // caused by the sign-in.
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('readyStrip').dataset.state;") == "signed-out"; }, 30s));
    // The label rolls to its new words; once the roll ends it holds them alone.
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return document.getElementById('stripState').textContent;") == "Sign in to start dictating";
        },
        30s));
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    ASSERT_TRUE(
        wait_until([&] { return run("return document.getElementById('readyStrip').dataset.state;") == "ready"; }, 30s));

    // Made before recording starts, so the time it takes does not become part of the take.
    const auto speech = rig.root() / "speech.wav";
    ov::test::make_speech_wav("one two three four five six seven eight", speech);
    // Installed once the strip is ready, so the first change it records is "recording" and the
    // list compared at the end holds just this take's states.
    run(kWatchStrip);
    ASSERT_EQ(call("start_recording"), json({{"value", true}}));
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.getElementById('readyStrip').dataset.state;") == "recording"; }, 30s));
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.getElementById('stripState').textContent;") == "Listening"; }, 30s));
    EXPECT_TRUE(shown("stripTimer"));
    // Marks the samples taken during playback, so drawing before or after the speech does not
    // count as live levels.
    run("window.__speaking = true;");
    auto playing = rig.audio().play_into_microphone(speech);
    // Recording stops after the player has ended, so the speech is not cut short.
    ASSERT_TRUE(wait_until([&] { return !playing.running(); }, 30s));
    run("window.__speaking = false;");
    ASSERT_EQ(call("stop_recording"), json({{"value", true}}));
    ASSERT_TRUE(
        wait_until([&] { return run("return document.getElementById('readyStrip').dataset.state;") == "ready"; }, 60s));
    EXPECT_TRUE(
        wait_until([&] { return run("return document.getElementById('stripState').textContent;") == "Ready"; }, 30s));
    // Ends the sampling before the page is changed further and the samples are read.
    run("clearInterval(window.__stripTimer);");

    // The take lands in the History page, and the last-take tile shows it with its quote enabled.
    const std::string tile = "return [document.getElementById('activityLatestText').textContent,"
                             " document.getElementById('activityLatest').classList.contains('is-empty'),"
                             " document.getElementById('activityLatestQuote').disabled];";
    EXPECT_TRUE(wait_until(
        [&] {
            // This local hides the fixture's shown() inside the lambda; it holds the text, the
            // empty look and the quote's disabled flag, in that order.
            const auto shown = run(tile);
            return !shown[0].get<std::string>().empty() && shown[1] == false && shown[2] == false;
        },
        30s))
        << run(tile);
    // Its quote opens that take in the History page.
    run("document.getElementById('activityLatestQuote').click();");
    EXPECT_TRUE(wait_until(
        [&] {
            return run("const p = document.getElementById('transcriptionPage');"
                       "return !p.classList.contains('hidden') && "
                       "!!document.querySelector('.history-item.is-selected');") == true;
        },
        30s));

    // A sample's sum weighs each alpha byte by its position, so moved pixels change it even when
    // their number stays the same: a full 255 at byte 3 gives 765, at byte 7 it gives 1785.
    const auto samples = run("return window.__strip;");
    std::set<long long> listening;
    // Sums of zero are left out, as they come from a blank or not yet sized canvas. The set keeps
    // distinct pictures, so a glyph that stands still counts once however often it is sampled.
    for (const auto& sample : samples)
        if (sample["state"] == "recording" && sample["speaking"] == true && sample["sum"].get<long long>() > 0)
            listening.insert(sample["sum"].get<long long>());
    // Polishing may be shorter than a sample; the attribute's own record has every change.
    EXPECT_EQ(run("return window.__stripStates;"), json({"recording", "processing", "ready"}));
    // At the silent floor every bar has the same minimum height, so pixels that change while
    // speech plays are drawn from the live levels.
    EXPECT_GE(listening.size(), 3u) << samples.dump();
}

TEST_F(SignedOutPage, TheLastTakeTileSaysWhenLocalHistoryIsOffAndThenKeepsItsQuoteDisabled)
{
    ASSERT_TRUE(call("request_otp", {{"email", "someone@example.com"}}).contains("value"));
    ASSERT_TRUE(call("verify_otp", {{"email", "someone@example.com"}, {"token", "123456"}}).contains("value"));
    const std::string tile = "return [document.getElementById('activityLatestText').textContent,"
                             " document.getElementById('activityLatest').classList.contains('is-empty'),"
                             " document.getElementById('activityLatestQuote').disabled];";
    // The ordinary empty text is awaited first. Both empty cases have the same two flags, so the
    // text alone tells that the setting caused the change.
    ASSERT_TRUE(wait_until(
        [&] {
            return run(tile) == json({"No transcriptions yet. Press your hotkey in any app and talk.", true, true});
        },
        30s))
        << run(tile);
    // Sends just the nested key to change, as a partial configuration.
    ASSERT_EQ(call("update_config", {{"partial", {{"user", {{"disableLocalTranscriptionHistory", true}}}}}}),
              json({{"value", true}}));
    EXPECT_TRUE(wait_until(
        [&] {
            return run(tile) == json({"Local transcription history is off.", true, true});
        },
        30s))
        << run(tile);

    // The eye toggles the hidden look and saves it.
    driver->click("#activityLatestToggle");
    // The label names what the next press does, so a hidden transcript reads "Show transcript"
    // while aria-pressed is "true".
    EXPECT_TRUE(wait_until(
        [&] {
            return run("const t = document.getElementById('activityLatestToggle');"
                       "return [t.getAttribute('aria-label'), t.getAttribute('aria-pressed')];") ==
                   json({"Show transcript", "true"});
        },
        30s));
    // The file is read afresh at each poll, since the save may come after the page's change. The
    // match includes the space after the colon, so it depends on how the file is formatted.
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(rig.config_home() / "orvane" / "config.json").find("\"hideLastTranscription\": true") !=
                   std::string::npos;
        },
        30s))
        << read_file(rig.config_home() / "orvane" / "config.json");
}

} // namespace
} // namespace ov::app
