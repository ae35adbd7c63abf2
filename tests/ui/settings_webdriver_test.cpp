// The Settings page in the harness application: every native reply is
// scripted, so the page's own behaviour on answers, failures and events shows.

#include "support/desktop_rig.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using nlohmann::json;

// One application session serves all the tests of the suite: the rig and the driver are static,
// and each test reloads the page instead of starting the program again. A test scripts native
// replies with reply or fail, loads the page with open_with or load_with, acts through scripts or
// emitted events, then reads the page and the commands it sent. Scripted replies and localStorage
// outlive a reload, so a test has to set up whatever it depends on.
class SettingsHarness : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the driver program both pointers stay null, and SetUp turns that into a skip for
        // each test instead of a failure.
        if (!find_program("WebKitWebDriver"))
            return;
        // The rig comes first because the driver is built on a reference to it.
        rig_ = std::make_unique<DesktopRig>(RigParts{.display = true});
        driver_ = std::make_unique<WebDriver>(*rig_, OV_TEST_APP);
    }
    static void TearDownTestSuite()
    {
        // Reverse order of construction: the driver goes while the rig it refers to still exists.
        // After a skipped suite both pointers are null and reset does nothing.
        driver_.reset();
        rig_.reset();
    }

    void SetUp() override
    {
        // This check has to come before the first use of driver(), which dereferences the pointer.
        // A skip in SetUp also keeps the test body from running.
        if (!driver_)
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // Commands go to the window selected last, so the loop selects each one in turn and stops
        // on the one with the main title. The scripts of the tests then run in that window.
        for (const auto& handle : driver().command("GET", "/window/handles")) {
            driver().command("POST", "/window", {{"handle", handle}});
            if (driver().command("GET", "/title") == "Orvane")
                break;
        }
        // These replies are set again before each test, which undoes what the previous test
        // scripted for the same commands. The settings themselves are not among them: load_with
        // scripts get_config. A test that needs another answer at boot must script it after this
        // point and before it loads the page.
        reply("get_platform_info", {{"platform", "linux"}, {"isWayland", false}, {"store", false}});
        reply("paste_preferences_get", nullptr);
        reply("list_microphones", json::array());
        reply("tone_previews", {{"formal", "Formal."}, {"casual", "casual."}, {"veryCasual", "very casual"}});
        reply("format_hotkey", "Ctrl + Space");
        reply("get_keyboard_language", {{"language", nullptr}});
        reply("alert_dialog", nullptr);
        reply("update_config", true);
    }

    WebDriver& driver() { return *driver_; }
    json run(const std::string& script) { return driver().execute(script); }

    // Calls a native command through the page's own bridge. The script returns a promise, which
    // the driver waits for, and both outcomes are turned into plain data: {"value": ...} when the
    // command resolves and {"error": ...} when it is rejected. A rejection is therefore something
    // a test can compare, not a script error.
    json call(const std::string& name, const json& args = json::object())
    {
        return driver().execute("return window.__orvane.callCommand(arguments[0], arguments[1])"
                                ".then((value) => ({value}), (error) => ({error}));",
                                {name, args});
    }
    // Scripts the answer the page gets from this command from now on, until another reply or fail
    // for the same name. The assertion checks that the harness accepted it; being fatal inside a
    // helper, it ends the helper and not the test that called it.
    void reply(const std::string& command, const json& value)
    {
        ASSERT_EQ(call("harness_reply", {{"command", command}, {"reply", value}}), json({{"value", nullptr}}));
    }
    // Like reply, but the command is rejected with this error, so the page goes through its error
    // path instead of receiving a value.
    void fail(const std::string& command, const std::string& error)
    {
        ASSERT_EQ(call("harness_reply", {{"command", command}, {"error", error}}), json({{"value", nullptr}}));
    }
    // Sends an event to the main window as the native side would. The call returning does not mean
    // the page has already drawn the result, so tests wait for a visible effect afterwards.
    void emit(const std::string& event, const json& payload)
    {
        ASSERT_EQ(call("harness_emit", {{"window", "main"}, {"event", event}, {"payload", payload}}),
                  json({{"value", nullptr}}));
    }

    // Loads the page again with these settings and shows the Settings page once its view has filled in.
    void open_with(const json& user)
    {
        load_with(user);
        show_settings();
    }
    // Loads the page again with these settings; the Settings page is not shown.
    void load_with(const json& user)
    {
        // The reply must be in place before the refresh, since the page asks for its settings
        // while it boots. It is held outside the page and so survives the reload.
        reply("get_config", {{"user", user}});
        driver().command("POST", "/refresh");
        // The command log has to exist as well as the document being complete, because sent() and
        // alerts() read it.
        ASSERT_TRUE(wait_until(
            [&] { return run("return document.readyState === 'complete' && !!window.__orvaneSentCommands;") == true; },
            30s));
        // The boot asks for the paste preferences after the settings, so this first request shows
        // that the settings were already asked for. show_settings counts on it too: it waits for
        // the second request.
        ASSERT_TRUE(wait_until([&] { return sent("paste_preferences_get").size() >= 1; }, 30s));
    }
    // Valid once per load, on a page whose Settings view was not shown yet: the wait relies on the
    // second paste preferences request that the first showing causes.
    void show_settings()
    {
        run("document.getElementById('navSettings').click();");
        // The view loads on this first showing, fills in, then reads the paste preferences again.
        ASSERT_TRUE(wait_until([&] { return sent("paste_preferences_get").size() >= 2; }, 30s));
    }

    // The arguments of every command of that name the page sent since it loaded.
    json sent(const std::string& name)
    {
        // Dumping the name as JSON gives a quoted and escaped JavaScript string literal, so it can
        // be placed straight into the script. The other helpers build their scripts the same way.
        return run("return window.__orvaneSentCommands.filter((c) => c.name === " + json(name).dump() +
                   ").map((c) => c.args);");
    }
    // The texts the page handed to alert_dialog since it loaded, in order. They stay in the list,
    // so a test that cares whether a message came once or twice has to count them.
    json alerts()
    {
        return run("return window.__orvaneSentCommands.filter((c) => c.name === 'alert_dialog')"
                   ".map((c) => c.args.message);");
    }
    // Compares the whole message, so two notices that differ in their last words are told apart.
    bool alerted(const std::string& text)
    {
        for (const auto& message : alerts())
            if (message == text)
                return true;
        return false;
    }
    // The element must exist: a missing id makes the script throw on null instead of giving an
    // empty text.
    std::string text(const std::string& id)
    {
        return run("return document.getElementById(" + json(id).dump() + ").textContent;").get<std::string>();
    }
    bool checked(const std::string& id)
    {
        return run("return document.getElementById(" + json(id).dump() + ").checked;") == true;
    }
    // Clicks the first element that matches, from script and not with a pointer, so it works
    // wherever the element is on the page and whether or not something covers it.
    void click(const std::string& css) { run("document.querySelector(" + json(css).dump() + ").click();"); }
    // Setting a value from script fires no event, so the input event is dispatched by hand to make
    // the page search. The field must be on screen already, which is why the test opens the picker
    // first.
    void type_search(const std::string& query)
    {
        run("const input = document.querySelector('.dict-langs-search-input'); input.value = " + json(query).dump() +
            "; input.dispatchEvent(new Event('input'));");
    }

    static std::unique_ptr<DesktopRig> rig_;
    static std::unique_ptr<WebDriver> driver_;
};

std::unique_ptr<DesktopRig> SettingsHarness::rig_;
std::unique_ptr<WebDriver> SettingsHarness::driver_;

TEST_F(SettingsHarness, AnEmptySettingsObjectShowsEveryDefault)
{
    open_with(json::object());
    // All controls are read in one script and compared as one object, so a failure prints the
    // whole state. The optional chaining makes a group with nothing selected come out as a
    // mismatch instead of stopping the script.
    const auto shown = run(R"js(
      const on = (id) => document.getElementById(id).checked;
      const radio = (name) => document.querySelector(`input[name="${name}"]:checked`)?.value;
      return {mode: radio("recording-mode"), launch: on("launchAtStartupToggle"), updates: on("automaticUpdatesToggle"),
        formatter: on("magicFormatterToggle"), ai: on("aiCommandModesToggle"), learn: on("correctionLearningToggle"),
        beta: on("betaReleaseToggle"), silent: on("magicFormatterSilentToggle"), appearance: radio("appearance-mode"),
        pause: document.getElementById("pauseSensitivityValue").textContent,
        tone: document.querySelector(".tone-option.selected")?.dataset.tone};)js");
    EXPECT_EQ(shown, json({{"mode", "toggle"},
                           {"launch", true},
                           {"updates", true},
                           {"formatter", true},
                           {"ai", true},
                           {"learn", true},
                           {"beta", false},
                           {"silent", false},
                           {"appearance", "system"},
                           {"pause", "Normal room"},
                           {"tone", "formal"}}));
}

TEST_F(SettingsHarness, AFailedSaveSaysSoAndPutsTheControlBackToTheStoredValue)
{
    // The id of a switch, the state it must return to after a refused save, and the exact alert.
    // For example, betaReleaseToggle starts off on the stable channel, the click turns it on, and
    // the refusal turns it off again.
    struct Case {
        const char* control;
        bool stored;
        const char* message;
    };
    // Muting was left as the user set it before; it goes back like the others now.
    const Case cases[] = {
        {"aiCommandModesToggle", true, "Failed to update AI command modes"},
        {"correctionLearningToggle", true, "Failed to update correction learning"},
        {"betaReleaseToggle", false, "Failed to update beta releases setting"},
        {"muteSystemAudioToggle", false, "Failed to save audio muting setting"},
        {"automaticUpdatesToggle", true, "Failed to update automatic updates setting"},
    };
    // A plain false is how the native side refuses a save. It is scripted before the page loads so
    // that it holds for every click below.
    reply("update_config", false);
    open_with({{"releaseChannel", "stable"}});
    // The first switch is on in the stored state, so seeing it on shows that the view has taken
    // its values before anything is clicked.
    ASSERT_TRUE(wait_until([&] { return checked("aiCommandModesToggle"); }, 30s));
    for (const auto& c : cases) {
        click(std::string("#") + c.control);
        // The alert is awaited before the state is checked. Otherwise a click that did nothing
        // would pass, as the switch would still be at its stored value.
        EXPECT_TRUE(wait_until([&] { return alerted(c.message); }, 30s)) << c.control << alerts().dump();
        EXPECT_TRUE(wait_until([&] { return checked(c.control) == c.stored; }, 30s)) << c.control;
    }

    // The tone goes back to the saved preset.
    click(".tone-option[data-tone=casual]");
    EXPECT_TRUE(wait_until([&] { return alerted("Failed to save tone preset"); }, 30s));
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('.tone-option.selected').dataset.tone;") == "formal"; }, 30s));

    // A rejected call counts as a failure too; the name field takes the stored name again.
    fail("update_config", "Scripted failure");
    // The event has to bubble here so that a listener on an element above the field sees it too,
    // as with real typing.
    run("const name = document.getElementById('userName'); name.value = 'Bob';"
        "name.dispatchEvent(new Event('input', {bubbles: true}));");
    EXPECT_TRUE(wait_until([&] { return alerted("Failed to save name"); }, 30s));
    // No name is stored, so the field goes back to empty. It is read without a wait: the value
    // must be restored by the time the alert is seen.
    EXPECT_EQ(run("return document.getElementById('userName').value;"), "");
}

TEST_F(SettingsHarness, TrayLanguageAndToneChoicesUpdateThePageLive)
{
    open_with({{"favoriteLanguages", {"fr", "de"}}, {"language", "auto"}});
    ASSERT_TRUE(wait_until([&] { return text("settingsDictationLanguagesCount") == "2 of 5 languages"; }, 30s));

    // The tray forces German and chooses the casual tone; the native side holds the new settings.
    reply("get_config",
          {{"user",
            {{"favoriteLanguages", {"fr", "de"}}, {"language", "de"}, {"textInsertion", {{"tonePreset", "casual"}}}}}});
    // German is already among the two favourites, so locking it marks an existing chip instead of
    // adding one. The check expects exactly one forced chip, de.
    emit("language-changed", "de");
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return [...document.querySelectorAll('.dict-lang-chip.is-forced')].map((c) => "
                       "c.dataset.lang);") == json({"de"});
        },
        30s));
    EXPECT_EQ(run("return document.querySelector('.dict-langs-status strong').textContent;"),
              "Locked to German from the tray menu.");
    emit("tone-changed", "casual");
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('.tone-option.selected').dataset.tone;") == "casual"; }, 30s));

    // The scripted settings still hold two languages, so a count of three can come only from the
    // list carried by the event.
    emit("favorites-changed", json::array({"fr", "de", "it"}));
    EXPECT_TRUE(wait_until([&] { return text("settingsDictationLanguagesCount") == "3 of 5 languages"; }, 30s));
}

// What the tray changed before the Settings page was first shown is drawn when it is, the
// hotkeys, the microphone menu and the beta download show theirs from boot, and a search typed
// meanwhile narrows the pane.
TEST_F(SettingsHarness, WhatChangedBeforeThePageWasFirstShownIsDrawnWhenItIs)
{
    // The boot asks for the microphones, so the list must be scripted before the load. The later
    // event names a device by its id, usb, and the label shown, USB Mic, comes from this list.
    reply("list_microphones", json::array({{{"deviceId", "usb"}, {"label", "USB Mic"}}}));
    load_with({{"hotkey", "CommandOrControl+Space"}});
    // The microphone list is read late in the boot, after the platform, the settings, the paste
    // preferences and the dictionary. Waiting for it puts the events below after those requests.
    ASSERT_TRUE(wait_until([&] { return !sent("list_microphones").empty(); }, 30s));
    emit("favorites-changed", json::array({"fr", "de"}));
    emit("input-device-changed", "usb");
    emit("cancel-hotkey-available", false);
    emit("update-download-progress", {{"status", "downloading"}, {"percent", 40}});
    // These two are awaited before Settings is shown, which proves that they are drawn without the
    // view. After show_settings they are read again to make sure that filling in the view does not
    // overwrite them.
    ASSERT_TRUE(wait_until([&] { return text("microphoneDropdownValue") == "USB Mic"; }, 30s));
    ASSERT_TRUE(wait_until([&] { return text("cancelHotkeyDisplay") == "Unavailable"; }, 30s));
    EXPECT_EQ(text("hotkeyDisplay"), "Ctrl+Space");
    EXPECT_EQ(run("return document.getElementById('betaReleaseSwitch').getAttribute('data-dl-percent');"), "40%");
    // What its shortcut let the user type into the search before the view was there is searched once it is.
    run("const input = document.getElementById('settingsSearchInput'); input.value = 'beta';"
        " input.dispatchEvent(new Event('input'));");

    show_settings();
    // The names drawn in the Settings view. The event came before the view existed, so the
    // languages must have been kept until it was loaded.
    const auto chips = [&] {
        return run("return [...document.querySelectorAll('#settingsDictationLanguages .dict-lang-name')]"
                   ".map((c) => c.textContent);");
    };
    EXPECT_TRUE(wait_until([&] { return chips() == json({"French", "German"}); }, 30s)) << chips();
    EXPECT_EQ(text("microphoneDropdownValue"), "USB Mic");
    EXPECT_EQ(text("cancelHotkeyDisplay"), "Unavailable");
    // The query typed earlier is applied without another input event: of all the sections only
    // general, which holds the beta row, remains.
    EXPECT_EQ(run("return [...document.querySelectorAll('#settingsPane section')].filter((s) => "
                  "!s.classList.contains('search-hidden')).map((s) => s.dataset.railTarget);"),
              json({"general"}));
}

TEST_F(SettingsHarness, AModifierOnlyCaptureAsksFirstAndIsSavedOnlyFromItsButton)
{
    reply("capture_hotkey", {{"outcome", "captured"}, {"hotkey", "Control"}, {"needsConfirmation", true}});
    // Replaces the default label from SetUp. The page puts this text into both the message and the
    // button, while the accelerator it saves stays Control.
    reply("format_hotkey", "Ctrl");
    reply("set_hotkey", {{"outcome", "saved"}});
    open_with({{"hotkey", "CommandOrControl+Space"}});
    click("#hotkeyDisplay");
    ASSERT_TRUE(wait_until(
        [&] {
            return text("hotkeyMessage") ==
                   "Only Ctrl came through, so nothing was saved. Click the hotkey to try again.";
        },
        30s))
        << text("hotkeyMessage");
    // The inner json::array calls matter. A braced list of pairs that start with a string would
    // become a JSON object, and would not equal the array of arrays the script returns.
    EXPECT_EQ(run("return [...document.querySelectorAll('#hotkeySuggestions button')].map((b) => [b.textContent, "
                  "b.dataset.accelerator]);"),
              json::array({json::array({"Use Ctrl on its own", "Control"})}));
    EXPECT_EQ(sent("set_hotkey"), json::array()) << "nothing is saved before the button";
    click("#hotkeySuggestions button");
    ASSERT_TRUE(wait_until([&] { return text("hotkeyMessage") == "Hotkey updated"; }, 30s)) << text("hotkeyMessage");
    // The button sends the raw accelerator and the role of the row it belongs to, not the label
    // shown to the user. Exactly one save is expected.
    EXPECT_EQ(sent("set_hotkey"), json::array({{{"role", "recording"}, {"hotkey", "Control"}}}));
    EXPECT_EQ(run("return document.getElementById('hotkeySuggestions').children.length;"), 0);
}

TEST_F(SettingsHarness, ACaptureThatTimesOutOrConflictsShowsWhyAndTheStoredHotkeyAgain)
{
    reply("capture_hotkey", {{"outcome", "timedOut"}});
    open_with(json::object());
    click("#secondaryHotkeyDisplay");
    ASSERT_TRUE(wait_until([&] { return text("secondaryHotkeyMessage") == "Timed out. Click to try again."; }, 30s));
    // No second hotkey is stored, so after the timeout the field shows its invitation again.
    EXPECT_EQ(text("secondaryHotkeyDisplay"), "Add second hotkey");

    // A hotkey the repaste role holds: the native text, then the stored hotkey once the wait is over.
    reply("capture_hotkey", {{"outcome", "captured"}, {"hotkey", "F8"}, {"needsConfirmation", false}});
    // For a conflict the native text is shown as it is, without a prefix. The invalid outcome
    // further down is treated differently.
    reply("set_hotkey", {{"outcome", "conflict"}, {"error", "This hotkey is already used for repaste hotkey."}});
    click("#secondaryHotkeyDisplay");
    ASSERT_TRUE(wait_until(
        [&] { return text("secondaryHotkeyMessage") == "This hotkey is already used for repaste hotkey."; }, 30s));
    // This needs its own wait because the message can appear before the field has gone back to the
    // stored hotkey.
    EXPECT_TRUE(wait_until([&] { return text("secondaryHotkeyDisplay") == "Add second hotkey"; }, 30s));
    // The whole class attribute is compared, so any class added while the field was waiting for
    // keys must be gone again.
    EXPECT_EQ(run("return document.getElementById('secondaryHotkeyDisplay').className;"),
              "hotkey-display hotkey-display--secondary is-empty");

    // The capture reply is still F8, so the click gets as far as set_hotkey. For this outcome the
    // page adds its own prefix: "Invalid hotkey: " followed by the native "Invalid key: Hyper".
    reply("set_hotkey", {{"outcome", "invalid"}, {"error", "Invalid key: Hyper"}});
    click("#repasteHotkeyDisplay");
    ASSERT_TRUE(wait_until([&] { return text("repasteHotkeyMessage") == "Invalid hotkey: Invalid key: Hyper"; }, 30s));
}

TEST_F(SettingsHarness, TheCancelHotkeyWhenTheBackendCannotOfferItAndTheClashNotice)
{
    // A reply is scripted although no capture is expected: the test goes by the log of sent
    // commands, which must stay empty for capture_hotkey.
    reply("capture_hotkey", {{"outcome", "cancelled"}});
    open_with(json::object());
    emit("cancel-hotkey-available", false);
    ASSERT_TRUE(wait_until([&] { return text("cancelHotkeyDisplay") == "Unavailable"; }, 30s));
    EXPECT_EQ(text("cancelHotkeyMessage"), "To cancel, hover over the recording indicator and click its X.");
    EXPECT_EQ(run("return document.getElementById('removeCancelHotkeyBtn').classList.contains('hidden');"), true);
    click("#cancelHotkeyDisplay");
    EXPECT_EQ(sent("capture_hotkey"), json::array()) << "a click starts nothing";
    // The availability can come back while the page is open, and the field then shows the hotkey
    // again without a reload.
    emit("cancel-hotkey-available", true);
    EXPECT_TRUE(wait_until([&] { return text("cancelHotkeyDisplay") == "Ctrl+Space"; }, 30s))
        << text("cancelHotkeyDisplay");

    // The clash kind of this desktop's input sources is told in its own words; its end hides it.
    emit("hotkey-clash", {{"hotkey", "Super+Space"}, {"label", "Super + Space"}, {"clash", "input-source"}});
    ASSERT_TRUE(wait_until(
        [&] {
            return text("hotkeyMessage") == "Super + Space also switches your keyboard language. Pick another hotkey.";
        },
        30s))
        << text("hotkeyMessage");
    // The alert has its own wording, which ends in "in Settings.", because it can be read from
    // another page. The row leaves that out.
    EXPECT_FALSE(alerted("Super + Space also switches your keyboard language. Pick another hotkey in Settings."))
        << "nobody is signed in: only the row says it";
    // A null clash means that the clash is over, so the message is cleared instead of being
    // replaced.
    emit("hotkey-clash", {{"hotkey", "Super+Space"}, {"label", "Super + Space"}, {"clash", nullptr}});
    EXPECT_TRUE(wait_until([&] { return text("hotkeyMessage").empty(); }, 30s));
}

TEST_F(SettingsHarness, TheSearchNarrowsThePaneToTheRowsThatSayTheQuery)
{
    open_with(json::object());
    // Types the query and returns a pair for each section still visible: its rail target and the
    // number of its rows not hidden by the search. For "beta" this gives [["general", 1]], one row
    // in one section.
    const auto search = [&](const std::string& query) {
        run("const input = document.getElementById('settingsSearchInput'); input.value = " + json(query).dump() +
            "; input.dispatchEvent(new Event('input'));");
        return run("return [...document.querySelectorAll('#settingsPane section')].filter((s) => "
                   "!s.classList.contains('search-hidden')).map((s) => [s.dataset.railTarget, "
                   "[...s.querySelectorAll('.settings-row')].filter((r) => !r.classList.contains('search-hidden'))"
                   ".length]);");
    };
    EXPECT_EQ(search("beta"), json::array({json::array({"general", 1})}));
    const auto hooks = search("spotify");
    // The size is a fatal check because the next line indexes the first entry.
    ASSERT_EQ(hooks.size(), 1u) << hooks.dump();
    EXPECT_EQ(hooks[0][0], "hooks");
    EXPECT_EQ(search("wayland").size(), 0u) << "its only rows are inside the hidden Wayland group";
    EXPECT_EQ(search("qqq"), json::array());
    EXPECT_EQ(text("settingsSearchEmpty"), "No settings match “qqq”");
    // With no match in any section, all entries of the rail are dimmed as well.
    EXPECT_EQ(run("return [...document.querySelectorAll('.rail-item')].every((i) => i.classList.contains('is-dim'));"),
              true);
    // Escape empties the field and shows everything again.
    run("document.getElementById('settingsSearchInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', "
        "bubbles: true}));");
    EXPECT_EQ(search("").size(), 7u);
}

TEST_F(SettingsHarness, HooksStayUnderThisSystemsNameWhenThePlatformIsNotKnown)
{
    // A platform the native side leaves empty: the hooks keep this system's name, not another one's.
    reply("get_platform_info", {{"platform", ""}, {"isWayland", false}, {"store", false}});
    // A hook for another system. It must not be drawn, but it must still be there, unchanged, in
    // the list that the page saves.
    const json mac = {
        {"id", "mac-1"}, {"trigger", "afterStop"}, {"os", "darwin"}, {"command", "say done"}, {"enabled", true}};
    open_with({{"hooks", {{"hooks", {mac}}, {"timeoutMs", 3000}}}});
    ASSERT_TRUE(wait_until(
        [&] { return run("return !document.getElementById('hooksEmptyState').classList.contains('hidden');") == true; },
        30s))
        << "another platform's hook is not shown";
    // Adding a hook saves at once and puts the new one first. The hidden hook follows it, so the
    // saved list has two entries although one row is drawn.
    click("#hooksAddBtn");
    ASSERT_TRUE(wait_until([&] { return sent("update_config").size() >= 1; }, 30s));
    // The hooks group is an object that holds the list and the timeout. The page sends it whole,
    // so the stored timeout of 3000 has to come back with the new list.
    const auto saved = sent("update_config").back()["partial"]["user"]["hooks"];
    ASSERT_EQ(saved["hooks"].size(), 2u) << saved.dump();
    EXPECT_EQ(saved["hooks"][0]["os"], "linux");
    EXPECT_EQ(saved["hooks"][0]["trigger"], "beforeStart");
    EXPECT_EQ(saved["hooks"][1], mac);
    EXPECT_EQ(saved["timeoutMs"], 3000);

    // An edit waits for the pause, then goes as one patch with the name left out when empty.
    run("const input = document.querySelector('.hook-row [data-field=command]'); input.value = '  echo hi ';"
        "input.dispatchEvent(new Event('input', {bubbles: true}));");
    // The first save was the added hook, so the second one is this edit.
    ASSERT_TRUE(wait_until([&] { return sent("update_config").size() >= 2; }, 30s));
    const auto edited = sent("update_config").back()["partial"]["user"]["hooks"]["hooks"][0];
    // The command is stored as typed, spaces included. The trimming happens only when it is
    // tested, as the last check shows.
    EXPECT_EQ(edited["command"], "  echo hi ");
    EXPECT_FALSE(edited.contains("name"));

    // The native side leaves `error` out of a successful run's reply.
    reply("test_hook", {{"ok", true}, {"stdout", std::string(200, 'x')}, {"stderr", ""}});
    // The test reply carries 200 characters of output so that the shortening shows.
    click(".hook-row [data-hook-action=test]");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.querySelector('[data-hook-status]').textContent;") != "Running…"; }, 30s));
    // The output is cut to 140 characters: 139 of the 200 and the ellipsis. The prefix "Success ·
    // " is not counted in this.
    EXPECT_EQ(run("return document.querySelector('[data-hook-status]').textContent;"),
              "Success · " + std::string(139, 'x') + "…");
    EXPECT_EQ(sent("test_hook"), json::array({{{"command", "echo hi"}}})) << "tested trimmed";
}

// Settings asked for again while it is shown (its tab, the tray) leaves the pane alone:
// a hook edit waiting for its pause is saved as typed and the pane keeps its place.
TEST_F(SettingsHarness, OpeningSettingsAgainKeepsAHookEditAndThePanesPlace)
{
    const json hook = {
        {"id", "h-1"}, {"trigger", "beforeStart"}, {"os", "linux"}, {"command", "echo one"}, {"enabled", true}};
    open_with({{"hooks", {{"hooks", {hook}}, {"timeoutMs", 3000}}}});
    ASSERT_TRUE(wait_until([&] { return run("return document.querySelectorAll('.hook-row').length;") == 1; }, 30s));
    // Counted before the edit, so the later wait cannot be satisfied by a save that was already
    // made.
    const auto saves = sent("update_config").size();
    const std::string scrolled = "return document.getElementById('settingsPage').scrollTop;";
    run("const page = document.getElementById('settingsPage'); page.scrollTop = page.scrollHeight;");
    const auto place = run(scrolled);
    // Without a real scroll offset the last check would compare zero with zero and prove nothing.
    ASSERT_GT(place.get<double>(), 0);

    // The edit and the click on the tab are in one script, so Settings is asked for again before
    // the pause after typing can end. That is the moment at which a redraw would lose the text.
    run("const input = document.querySelector('.hook-row [data-field=command]'); input.value = 'echo two';"
        "input.dispatchEvent(new Event('input', {bubbles: true}));"
        "document.getElementById('navSettings').click();");
    emit("navigate-to-settings", nullptr);
    ASSERT_TRUE(wait_until([&] { return sent("update_config").size() > saves; }, 30s));
    // Saved and shown text are checked separately: a redraw could save the edit and still put the
    // old command back into the field.
    EXPECT_EQ(sent("update_config").back()["partial"]["user"]["hooks"]["hooks"][0]["command"], "echo two");
    EXPECT_EQ(run("return document.querySelector('.hook-row [data-field=command]').value;"), "echo two");
    EXPECT_EQ(run(scrolled), place);
}

// The colour of a canvas's most opaque pixel, [r, g, b], or null when nothing is drawn.
constexpr const char* kCanvasColour =
    "const canvas = document.querySelector(arguments[0]); if (!canvas || !canvas.width) return null;"
    "const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;"
    "let best = -1, colour = null;"
    "for (let i = 0; i < data.length; i += 4) if (data[i + 3] > best) { best = data[i + 3];"
    " colour = [data[i], data[i + 1], data[i + 2]]; }"
    "return best > 128 ? colour : null;";

// Saved waveform colours reach every waveform of the window: the live ones drop their
// old colours, the preview draws its voice and the chosen recording mode's bars follow.
TEST_F(SettingsHarness, SavedWaveformColoursReachEveryWaveformOfTheWindow)
{
    open_with(json::object());
    const auto colour = [&](const std::string& css) { return driver().execute(kCanvasColour, {css}); };
    // The bounds leave room for softened edges and rounding. A canvas without a sufficiently
    // opaque pixel gives null, which is not an array and so never counts as green.
    const auto green = [&](const std::string& css) {
        const auto c = colour(css);
        return c.is_array() && c[0] < 60 && c[1] > 200 && c[2] < 60;
    };
    ASSERT_TRUE(wait_until([&] { return colour("#stripGlyph").is_array(); }, 30s)) << "the strip draws its bars";
    // The starting colour must not be green, or the checks after the save would pass without any
    // change.
    EXPECT_FALSE(green("#stripGlyph"));

    // Both ends of the gradient are the same green, so any pixel taken from it has the same
    // colour, wherever the bars happen to be.
    const json gradient = {
        {"color1Enabled", true}, {"color1", "#00ff00"}, {"color2Enabled", true}, {"color2", "#00ff00"}};
    reply("get_config", {{"user", {{"indicator", {{"waveformGradient", gradient}}}}}});
    // The change of this box is there to cause a save. The green was never entered in the page's
    // controls, so it can reach the canvases only through the settings scripted just before.
    run("const box = document.getElementById('waveformColor2Enabled'); box.checked = false;"
        "box.dispatchEvent(new Event('change'));");
    ASSERT_TRUE(wait_until([&] { return sent("update_config").size() >= 1; }, 30s));
    // The toggle card is included because toggle is the recording mode when the settings name
    // none.
    for (const auto* css : {"#stripGlyph", "canvas[data-voice=preview]", "canvas.mode-wave-bars[data-mode=toggle]"})
        EXPECT_TRUE(wait_until([&] { return green(css); }, 30s)) << css << " " << colour(css).dump();
    EXPECT_TRUE(colour("canvas.mode-wave-bars[data-mode=hold]").is_array()) << "the other card is drawn too";
    EXPECT_FALSE(green("canvas.mode-wave-bars[data-mode=hold]")) << "in its own text colour";
}

// The boot reads the platform and the settings, then the paste preferences, the dictionary and the
// microphones in that order; it asks who is signed in last, after the first-run check.
TEST_F(SettingsHarness, TheBootLoadsInItsOrderAndAsksWhoIsSignedInLast)
{
    reply("dictionary_get", json::array());
    reply("allow_shortcut_prompt", nullptr);
    open_with(json::object());
    ASSERT_TRUE(wait_until([&] { return !sent("list_microphones").empty(); }, 30s));
    // The position of the first command of that name in the log, or -1 when it was not sent.
    // Positions can be compared because the log keeps the order of sending.
    const auto first = [&](const std::string& name) {
        return run("return window.__orvaneSentCommands.findIndex((c) => c.name === " + json(name).dump() + ");")
            .get<int>();
    };
    std::vector<int> order;
    for (const auto* name :
         {"get_platform_info", "get_config", "paste_preferences_get", "dictionary_get", "list_microphones"})
        order.push_back(first(name));
    // Sorted order alone would accept a first entry of -1. With the first one at zero or above,
    // sorted order also proves that none of the later commands is missing.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.front() >= 0) << json(order).dump();
    EXPECT_GE(first("allow_shortcut_prompt"), 0);
    // The position checked above is at least zero, so being greater also proves that the question
    // about the user was sent.
    EXPECT_GT(first("auth_get_current_user"), first("allow_shortcut_prompt"));
    EXPECT_GE(first("plugin:window|is_visible"), 0) << "the art's focus starts from the window's visibility";
}

TEST_F(SettingsHarness, SixApplicationsShowFiveRowsAndTheDialogFindsOneByItsIdentifier)
{
    json targets = json::array();
    // The last uses run from 10 to 14, so App 4 is the most recent and comes first. Console, added
    // below with 1, is the oldest and drops out of the five rows.
    for (int i = 0; i < 5; ++i)
        targets.push_back(
            {{"id", "app-" + std::to_string(i)}, {"name", "App " + std::to_string(i)}, {"lastUsed", 10 + i}});
    targets.push_back({{"id", "org-gnome-terminal"}, {"name", "Console"}, {"lastUsed", 1}});
    reply("paste_preferences_get",
          {{"defaultMode", "default"}, {"modeMap", {{"org-gnome-terminal", "paste"}}}, {"recentTargets", targets}});
    open_with(json::object());
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.querySelectorAll('#pastePreferenceList .paste-app-row').length;") == 5; },
        30s));
    // Six targets do not fit into five rows, so the button that opens the full list has to be
    // visible.
    EXPECT_EQ(run("return document.getElementById('pasteManageAllBtn').classList.contains('hidden');"), false);
    EXPECT_EQ(run("return document.querySelector('#pastePreferenceList .paste-app-name').textContent;"), "App 4");

    click("#pasteManageAllBtn");
    // The query "term" does not occur in the name Console, only in its identifier
    // org-gnome-terminal.
    run("const input = document.getElementById('pasteManageSearchInput'); input.value = 'term';"
        "input.dispatchEvent(new Event('input'));");
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return [...document.querySelectorAll('#pasteManageList .paste-app-name')].map((n) => "
                       "n.textContent);") == json({"Console"});
        },
        30s));
    run("const input = document.getElementById('pasteManageSearchInput'); input.value = 'zzz';"
        "input.dispatchEvent(new Event('input'));");
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return !document.getElementById('pasteManageEmpty').classList.contains('hidden');") == true;
        },
        30s));

    // A refused mode says so and the select shows the stored mode again.
    reply("paste_preferences_set", {{"success", false}, {"error", "Invalid paste preference mode"}});
    run("const input = document.getElementById('pasteManageSearchInput'); input.value = '';"
        "input.dispatchEvent(new Event('input'));");
    // The filter has to be gone before a select is changed, or the change could land on a list
    // that is about to be drawn again.
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.querySelectorAll('#pasteManageList .paste-app-row').length;") == 6; }, 30s));
    // The first row's application has no entry in the mode map, so the refused change to "type"
    // returns to "default".
    run("const select = document.querySelector('#pasteManageList .paste-mode-select'); select.value = 'type';"
        "select.dispatchEvent(new Event('change'));");
    EXPECT_TRUE(wait_until([&] { return alerted("Failed to update paste preference"); }, 30s));
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('#pasteManageList .paste-mode-select').value;") == "default"; },
        30s));
    click("#pasteManageDoneBtn");
    EXPECT_EQ(run("return document.getElementById('pasteManageModal').classList.contains('hidden');"), true);
}

TEST_F(SettingsHarness, APickedLanguageIsSavedAndAForcedOneIsFoldedIntoTheDeclaredList)
{
    reply("set_favorite_languages", true);
    // Four languages are declared and the forced one, pl, is not among them. Adding it gives
    // exactly the five that the page allows, in the declared order with the forced one last.
    open_with({{"favoriteLanguages", {"en", "fr", "de", "it"}}, {"language", "pl"}});
    // The forced language from the tray becomes the fifth declared one.
    ASSERT_TRUE(wait_until([&] { return sent("set_favorite_languages").size() >= 1; }, 30s));
    EXPECT_EQ(sent("set_favorite_languages")[0], json({{"languages", {"en", "fr", "de", "it", "pl"}}}));

    // Resets the page to one language by way of an event instead of a reload, so the log keeps its
    // entries. The next list sent is therefore the second.
    reply("get_config", {{"user", {{"favoriteLanguages", {"en"}}, {"language", "auto"}}}});
    emit("config-synced", nullptr);
    ASSERT_TRUE(wait_until([&] { return text("settingsDictationLanguagesCount") == "1 of 5 languages"; }, 30s));
    click(".dict-lang-add");
    // A part of the English name is enough: "port" finds Portuguese alone, and the suggestion
    // carries its code.
    type_search("port");
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return [...document.querySelectorAll('.dict-langs-suggestion')].map((b) => b.dataset.add);") ==
                   json({"pt"});
        },
        30s));
    type_search("zz");
    EXPECT_EQ(run("return document.querySelector('.dict-langs-empty').textContent;"),
              "No languages match. Try the English name or the two-letter code.");
    // An empty query brings back suggestions, among them Spanish, which the next click needs.
    type_search("");
    click(".dict-langs-suggestion[data-add=es]");
    ASSERT_TRUE(wait_until([&] { return sent("set_favorite_languages").size() >= 2; }, 30s));
    EXPECT_EQ(sent("set_favorite_languages").back(), json({{"languages", {"en", "es"}}}));

    // A refused list says so; the keyboard switch says so too and goes back.
    reply("set_favorite_languages", false);
    click(".dict-lang-remove[data-remove=en]");
    EXPECT_TRUE(wait_until([&] { return alerted("Failed to save your languages"); }, 30s));
    reply("set_language_mode", false);
    // The switch starts off. The click turns it on, the refusal is reported, and it must go off
    // again.
    click("#matchKeyboardToggle");
    EXPECT_TRUE(wait_until([&] { return alerted("Failed to update language mode"); }, 30s));
    EXPECT_TRUE(wait_until([&] { return !checked("matchKeyboardToggle"); }, 30s));
}

TEST_F(SettingsHarness, TheFormatterVersionShowsTheInstructionsWhichAreSavedWholeAfterThePause)
{
    open_with({{"realtimeTranscription", {{"autoFormatterEnabled", true}, {"magicFormatterEngine", "standard"}}}});
    const auto hidden = [&](const std::string& id) {
        return run("return document.getElementById(" + json(id).dump() + ").classList.contains('hidden');") == true;
    };
    // The standard version offers the choice of version but no instructions; those belong to
    // classic.
    EXPECT_TRUE(hidden("recording-magic-formatter-instructions"));
    EXPECT_FALSE(hidden("recording-magic-formatter-engine"));

    // Scripted before the click, so that settings read after the save already hold the classic
    // version.
    reply(
        "get_config",
        {{"user", {{"realtimeTranscription", {{"autoFormatterEnabled", true}, {"magicFormatterEngine", "classic"}}}}}});
    click("input[name=magic-formatter-engine][value=classic]");
    ASSERT_TRUE(wait_until([&] { return !hidden("recording-magic-formatter-instructions"); }, 30s));
    // The choice is sent together with the other values of its group, including those the stored
    // settings left out, such as magicFormatterSilent.
    EXPECT_EQ(sent("update_config").back()["partial"]["user"]["realtimeTranscription"],
              json({{"enabled", true},
                    {"autoFormatterEnabled", true},
                    {"magicFormatterSilent", false},
                    {"magicFormatterEngine", "classic"}}));

    // The phrase on the button has 26 characters. Inserting it adds a full stop, which makes the
    // 27 of the count.
    click("#magicFormatterInstructionsStarters [data-phrase='Always use a concise style']");
    EXPECT_EQ(run("return document.getElementById('magicFormatterInstructionsInput').value;"),
              "Always use a concise style.");
    EXPECT_EQ(text("magicFormatterInstructionsCount"), "27 / 200");
    // Taken right after the click, while the pause is still running. The wait for a larger number
    // then covers the delayed save.
    const auto before = sent("update_config").size();
    ASSERT_TRUE(wait_until([&] { return sent("update_config").size() > before; }, 30s));
    EXPECT_EQ(
        sent("update_config").back()["partial"]["user"]["realtimeTranscription"]["magicFormatterCustomInstructions"],
        "Always use a concise style.");

    // With the formatter off the version row goes too.
    reply("get_config",
          {{"user",
            {{"realtimeTranscription", {{"autoFormatterEnabled", false}, {"magicFormatterEngine", "classic"}}}}}});
    // Turning the formatter off hides both rows, although the stored version is still classic.
    click("#magicFormatterToggle");
    EXPECT_TRUE(wait_until(
        [&] { return hidden("recording-magic-formatter-engine") && hidden("recording-magic-formatter-instructions"); },
        30s));
}

TEST_F(SettingsHarness, TheHoldHintShowsOnceAndAClashNoticeOnceForASignedInUser)
{
    // These marks survive reloads and earlier tests, so they are removed first. Otherwise neither
    // the hint nor the notice could appear.
    run("localStorage.removeItem('orvaneShownHoldHotkeyHint'); localStorage.removeItem('orvaneShownHotkeyClash');");
    const std::string hint =
        "Hold your hotkey to keep Orvane listening, release to finish. Quick double-press locks it on "
        "until you double-press again.";
    // With toggling off the hotkey works by holding, and that is the mode the hint explains.
    open_with({{"toggleRecordingHotkey", false}});
    EXPECT_TRUE(wait_until([&] { return text("hotkeyMessage") == hint; }, 30s)) << text("hotkeyMessage");
    EXPECT_EQ(run("return localStorage.getItem('orvaneShownHoldHotkeyHint');"), "1");
    EXPECT_TRUE(wait_until([&] { return text("hotkeyMessage").empty(); }, 30s)) << "it hides by itself";
    // The same settings after a reload: now the mark in localStorage keeps the hint away.
    open_with({{"toggleRecordingHotkey", false}});
    EXPECT_EQ(text("hotkeyMessage"), "") << "never again";

    // The alert needs a signed-in user; without one the clash is told in the row alone.
    emit("auth-state-changed", {{"authenticated", true}, {"user", {{"id", "u1"}, {"email", "ada@example.com"}}}});
    const json clash = {{"hotkey", "CommandOrControl+Space"}, {"label", "Ctrl + Space"}, {"clash", "other-app"}};
    const std::string notice =
        "Another app also uses Ctrl + Space, so it may do two things at once. Pick another hotkey in Settings.";
    emit("hotkey-clash", clash);
    ASSERT_TRUE(wait_until([&] { return alerted(notice); }, 30s));
    // Counts the notice instead of asking whether it came, since the first alert stays in the log
    // until the page is loaded again.
    const auto notices = [&] {
        return run("return window.__orvaneSentCommands.filter((c) => c.name === 'alert_dialog' && c.args.message === " +
                   json(notice).dump() + ").length;");
    };
    // Events arrive in order: once the marker after it shows, the clash was handled.
    const auto clash_then_marker = [&] {
        // A second notice cannot be awaited, as none should come, so another event is sent behind
        // the clash. This works once per load: afterwards the text is already "Unavailable" and
        // the wait would end at once.
        emit("hotkey-clash", clash);
        emit("cancel-hotkey-available", false);
        ASSERT_TRUE(wait_until([&] { return text("cancelHotkeyDisplay") == "Unavailable"; }, 30s));
    };
    clash_then_marker();
    EXPECT_EQ(notices(), 1);
    // Also after a restart of the page.
    open_with(json::object());
    emit("auth-state-changed", {{"authenticated", true}, {"user", {{"id", "u1"}, {"email", "ada@example.com"}}}});
    clash_then_marker();
    // The reload emptied the log, so zero means that the mark in localStorage held back the alert.
    // The row still tells of the clash, as the next check shows.
    EXPECT_EQ(notices(), 0);
    EXPECT_EQ(text("hotkeyMessage"),
              "Another app also uses Ctrl + Space, so it may do two things at once. Pick another hotkey.");
}

TEST_F(SettingsHarness, TheWaylandAndUpdateRowsFollowTheSessionAndTheSandbox)
{
    // The session and the sandbox as the native side reports them, then which rows must be
    // visible.
    struct Case {
        bool wayland;
        bool store;
        bool wayland_rows;
        bool update_rows;
    };
    // A plain session shows only the update rows, Wayland adds its setup group, and the store
    // build on Wayland shows neither.
    const Case cases[] = {{false, false, false, true}, {true, false, true, true}, {true, true, false, false}};
    const auto shown = [&](const char* id) {
        return run(std::string("return !document.getElementById('") + id + "').classList.contains('hidden');") == true;
    };
    for (const auto& c : cases) {
        // The platform is read at boot, so each case scripts its reply first and then loads the
        // page again.
        reply("get_platform_info", {{"platform", "linux"}, {"isWayland", c.wayland}, {"store", c.store}});
        open_with(json::object());
        EXPECT_TRUE(wait_until([&] { return shown("waylandSetupGroup") == c.wayland_rows; }, 30s))
            << c.wayland << c.store;
        EXPECT_TRUE(wait_until(
            [&] { return shown("betaReleaseRow") == c.update_rows && shown("automaticUpdatesRow") == c.update_rows; },
            30s))
            << c.wayland << c.store;
    }
}

TEST_F(SettingsHarness, MicrophonesAndTheBetaDownloadFollowTheirEvents)
{
    reply("list_microphones",
          json::array({{{"deviceId", "usb"}, {"label", "USB Mic"}}, {{"deviceId", "hdmi"}, {"label", "HDMI"}}}));
    // The stored device is not in the list. The page must fall back to the default entry instead
    // of showing the unknown id.
    open_with({{"inputDevice", "gone"}});
    const auto entries = [&] {
        return run("return [...document.querySelectorAll('#microphoneDropdownOptions "
                   ".microphone-dropdown-option')].map((o) => o.textContent);");
    };
    ASSERT_TRUE(wait_until(
        [&] {
            return entries() == json({"Default System Microphone", "USB Mic", "HDMI"});
        },
        30s))
        << entries();
    EXPECT_EQ(text("microphoneDropdownValue"), "Default System Microphone") << "a stored device that is gone";

    // The tray's choice shows at once; a changed device list is drawn again.
    reply("list_microphones",
          json::array({{{"deviceId", "hdmi"}, {"label", "HDMI"}}, {{"deviceId", "usb"}, {"label", "USB Mic"}}}));
    // The new list has the same devices in another order, so the choice must be found by its id
    // and not by its place.
    emit("microphones-changed", nullptr);
    emit("input-device-changed", "usb");
    ASSERT_TRUE(wait_until([&] { return text("microphoneDropdownValue") == "USB Mic"; }, 30s));
    // One device is gone now, so the shorter menu shows that the list was read again.
    reply("list_microphones", json::array({{{"deviceId", "usb"}, {"label", "USB Mic"}}}));
    emit("microphones-changed", nullptr);
    ASSERT_TRUE(wait_until(
        [&] {
            return entries() == json({"Default System Microphone", "USB Mic"});
        },
        30s))
        << entries();

    // The three traces of a running download on the switch: its class, the percentage as text, and
    // the progress as a fraction for the style.
    const auto look = [&] {
        return run("const s = document.getElementById('betaReleaseSwitch'); return "
                   "[s.classList.contains('toggle-switch--downloading'),"
                   " s.getAttribute('data-dl-percent'), s.style.getPropertyValue('--dl-progress')];");
    };
    // A percentage above the range is held at the end: 142.4 becomes "100%" and a progress of 1.
    emit("update-download-progress", {{"status", "downloading"}, {"percent", 142.4}});
    EXPECT_TRUE(wait_until([&] { return look() == json({true, "100%", "1"}); }, 30s)) << look();
    // When the download is done, the attribute and the style property are removed and not set to
    // zero, so they read as null and as an empty text.
    emit("update-download-progress", {{"status", "done"}, {"percent", 100}});
    EXPECT_TRUE(wait_until([&] { return look() == json({false, nullptr, ""}); }, 30s)) << look();
}

} // namespace
} // namespace ov::test
