// The Settings page of the real program under WebDriver: what the user
// changes there reaches the settings file and the account's copy, a hook's
// test run comes back from the shell, and the applications dialog stores a mode.

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/stand_in_account.hpp"
#include "support/stand_in_preferences.hpp"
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

class RealSettingsPage : public ::testing::Test {
protected:
    // Launches the program and returns once the Settings page can be used. Three waits follow each
    // other, and each one rests on the one before: the log line, the main page's first read of the
    // paste preferences, and the second read that follows the click.
    void start()
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        driver.emplace(rig, ORVANE_EXECUTABLE);
        ASSERT_TRUE(wait_until([&] { return read_file(log).find("Main window loaded") != std::string::npos; }, 60s))
            << read_file(log);
        // This read has to be seen before the click below. The wait after the click counts to two,
        // and the main page's read is one of them.
        ASSERT_TRUE(wait_until([&] { return !sent("paste_preferences_get").empty(); }, 30s))
            << "the page has filled in";
        run("document.getElementById('navSettings').click();");
        // The view loads on this first showing, fills in, then reads the paste preferences again.
        ASSERT_TRUE(wait_until([&] { return sent("paste_preferences_get").size() >= 2; }, 30s))
            << "the Settings page's view has loaded";
    }

    json run(const std::string& script) { return driver->execute(script); }
    // Runs one of the page's commands and waits for its promise. WebDriver passes its completion
    // callback as the script's last argument, so done is found there. A resolved promise comes
    // back as {"value": ...} and a rejected one as {"error": "..."}, which is why a test can tell
    // success by contains("value") alone.
    json call(const std::string& name, const json& args = json::object())
    {
        return driver->run_async("const done = arguments[arguments.length - 1];"
                                 "window.__orvane.callCommand(" +
                                 json(name).dump() + ", " + args.dump() +
                                 ").then((value) => done({value}), (error) => done({error: String(error)}));");
    }
    // One entry for each sent command of this name, in sending order, holding only its arguments,
    // so size() is the number of times it was sent. Until the page has made its list, the result
    // is an empty array.
    json sent(const std::string& name)
    {
        return run("return (window.__orvaneSentCommands || []).filter((c) => c.name === " + json(name).dump() +
                   ").map((c) => c.args);");
    }
    // A field set as typing sets it.
    void type_into(const std::string& css, const std::string& text)
    {
        // Assigning value from a script fires no event, so the input event is sent by hand, and it
        // bubbles to reach listeners placed on a parent. json(text).dump() turns the text into a
        // quoted JavaScript string, so quotes or backslashes in a command cannot end the literal
        // early.
        run("const field = document.querySelector(" + json(css).dump() + "); field.value = " + json(text).dump() +
            "; field.dispatchEvent(new Event('input', {bubbles: true}));");
    }
    void choose(const std::string& css, const std::string& value)
    {
        // A select reports a choice through change. The value must be that of an existing option,
        // or the select is left with nothing chosen.
        run("const select = document.querySelector(" + json(css).dump() + "); select.value = " + json(value).dump() +
            "; select.dispatchEvent(new Event('change', {bubbles: true}));");
    }
    json stored()
    {
        const auto text = read_file(config);
        // With no text the result is an empty object. Lookups such as stored()["user"]["hooks"]
        // then add null members to this temporary copy, so a setting not yet written compares
        // unequal and the wait goes on.
        return text.empty() ? json::object() : json::parse(text, nullptr, false);
    }

    // Members are built in this order and destroyed in reverse. The two paths are taken from the
    // rig, so it comes first, and driver comes last so that it ends while the rig still exists.
    ov::test::DesktopRig rig{{.display = true, .stand_in = true}};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    fs::path config = rig.config_home() / "orvane" / "config.json";
    std::optional<ov::test::WebDriver> driver;
};

// Two settings are changed one after the other, and each is followed to config.json. The upload is
// checked last, for both together.
TEST_F(RealSettingsPage, AChangeReachesTheSettingsFileAndTheAccountsUpload)
{
    ov::test::StandInAccount account(rig.stand_in());
    ov::test::StandInPreferences preferences(rig.stand_in());
    start();
    ASSERT_TRUE(call("verify_otp", {{"email", "ada@example.com"}, {"token", "123456"}}).contains("value"));
    // Signing in causes one upload by itself. Waiting for it here keeps it from being mistaken for
    // one caused by the changes below.
    ASSERT_TRUE(wait_until([&] { return preferences.uploads().size() == 1; }, 30s));

    run("document.getElementById('aiCommandModesToggle').click();");
    EXPECT_TRUE(wait_until([&] { return stored()["user"]["aiCommandModesEnabled"] == false; }, 30s)) << stored().dump();
    choose("#spellingLanguages select[data-language=en]", "en-GB");
    EXPECT_TRUE(wait_until(
        [&] {
            // The whole object is compared, so an entry for any other language would fail this
            // too.
            return stored()["user"]["spelling"] == json({{"en", "en-GB"}});
        },
        30s))
        << stored().dump();
    EXPECT_TRUE(wait_until(
        [&] {
            // Only the newest upload counts: the two changes may travel separately, and an earlier
            // upload could hold just the first. The list is copied once per attempt and checked
            // for being empty before back().
            const auto uploads = preferences.uploads();
            if (uploads.empty())
                return false;
            const auto& data = uploads.back()["preferences"]["data"];
            return data["aiCommandModesEnabled"] == false && data["spelling"] == json({{"en", "en-GB"}});
        },
        30s))
        << json(preferences.uploads()).dump();
    // The page shows what is stored after its own refetch.
    EXPECT_EQ(run("return document.getElementById('aiCommandModesToggle').checked;"), false);
    EXPECT_EQ(run("return document.querySelector('#spellingLanguages select[data-language=en]').value;"), "en-GB");
}

TEST_F(RealSettingsPage, AHooksTestShowsWhatTheCommandWroteToBothStreamsAndTheRowIsSavedForLinux)
{
    start();
    run("document.getElementById('hooksAddBtn').click();");
    ASSERT_TRUE(wait_until([&] { return run("return document.querySelectorAll('.hook-row').length;") == 1; }, 30s));
    // Writes one word to each stream, so the status line shows whether both were read and in which
    // order they are joined.
    type_into(".hook-row [data-field=command]", "echo to-out; echo to-err >&2");
    run("document.querySelector('.hook-row [data-hook-action=test]').click();");
    const auto status = [&] { return run("return document.querySelector('[data-hook-status]').textContent;"); };
    EXPECT_TRUE(wait_until([&] { return status() == "Success · to-out · to-err"; }, 30s)) << status();
    EXPECT_EQ(run("return document.querySelector('[data-hook-status]').className;"), "hook-output success");

    // A failing command shows its reason and what it wrote to its error stream.
    type_into(".hook-row [data-field=command]", "echo broken >&2; exit 3");
    run("document.querySelector('.hook-row [data-hook-action=test]').click();");
    EXPECT_TRUE(wait_until(
        [&] {
            // The text is read once per attempt so that the checks agree with each other. The
            // first run's success line may still be showing, and it does not contain "broken", so
            // it cannot end this wait. is_string() comes first because get<std::string>() throws
            // on anything else.
            const auto text = status();
            return text.is_string() && text.get<std::string>().find("broken") != std::string::npos &&
                   text.get<std::string>() != "Running…";
        },
        30s))
        << status();
    EXPECT_EQ(run("return document.querySelector('[data-hook-status]').className;"), "hook-output error");

    EXPECT_TRUE(wait_until(
        [&] {
            const auto hooks = stored()["user"]["hooks"]["hooks"];
            // A list not yet stored is null and fails is_array(), so hooks[0] is read only when
            // there is exactly one row. The command must be the second one typed, and "linux" was
            // never entered on the page.
            return hooks.is_array() && hooks.size() == 1 && hooks[0]["os"] == "linux" &&
                   hooks[0]["command"] == "echo broken >&2; exit 3";
        },
        30s))
        << stored().dump();
}

TEST_F(RealSettingsPage, TheApplicationsDialogStoresAModeForOneApplication)
{
    // Six applications are known beforehand, all on the default mode. The dialog must therefore
    // list six rows, and changing gedit is a visible departure from the rest.
    json modes = json::object();
    for (const char* id : {"org-gnome-terminal", "firefox", "code", "gedit", "slack", "thunderbird"})
        modes[id] = "default";
    // The program has not run yet, so its folder may not exist. The file must be complete before
    // start() for the program to find these modes.
    fs::create_directories(config.parent_path());
    ov::test::write_file(
        config,
        json({{"user", {{"textInsertion", {{"paste", {{"defaultMode", "default"}, {"modeMap", modes}}}}}}}}).dump());
    start();
    ASSERT_TRUE(wait_until(
        [&] {
            return run("return !document.getElementById('pasteManageAllBtn').classList.contains('hidden');") == true;
        },
        30s));
    run("document.getElementById('pasteManageAllBtn').click();");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.querySelectorAll('#pasteManageList .paste-app-row').length;") == 6; }, 30s));
    choose("#pasteManageList .paste-app-row[data-app-id=gedit] .paste-mode-select", "type");
    EXPECT_TRUE(
        wait_until([&] { return stored()["user"]["textInsertion"]["paste"]["modeMap"]["gedit"] == "type"; }, 30s))
        << stored().dump();
    EXPECT_TRUE(wait_until(
        [&] {
            // The whole class attribute is compared, so any extra class left on the row fails the
            // check.
            return run("return document.querySelector('#pasteManageList "
                       ".paste-app-row[data-app-id=gedit]').className;") == "paste-app-row";
        },
        30s))
        << "no longer tagged as using the default";
}

TEST_F(RealSettingsPage, ALanguageAndAToneChosenInTheTrayShowOnThePageAtOnce)
{
    fs::create_directories(config.parent_path());
    ov::test::write_file(config, json({{"user", {{"favoriteLanguages", {"fr", "de"}}}}}).dump());
    start();
    ASSERT_TRUE(
        wait_until([&] { return run("return document.querySelectorAll('.dict-lang-chip').length;") == 2; }, 30s));

    // Stands in for a click on the tray's menu. The command resolves to null, and comparing the
    // whole reply also rules out an error.
    EXPECT_EQ(call("test_choose_tray_item", {{"id", "lang:de"}}), json({{"value", nullptr}}));
    EXPECT_TRUE(wait_until(
        [&] {
            // Collects every locked chip, so the result ["de"] also proves that "fr" is not
            // locked.
            return run("return [...document.querySelectorAll('.dict-lang-chip.is-forced')].map((c) => "
                       "c.dataset.lang);") == json({"de"});
        },
        30s));
    EXPECT_EQ(run("return document.querySelector('.dict-langs-status strong').textContent;"),
              "Locked to German from the tray menu.");

    EXPECT_EQ(call("test_choose_tray_item", {{"id", "tone:veryCasual"}}), json({{"value", nullptr}}));
    EXPECT_TRUE(wait_until(
        [&] { return run("return document.querySelector('.tone-option.selected').dataset.tone;") == "veryCasual"; },
        30s));
    // Read once, without waiting: the tone has to be in the file by the time the page shows it.
    EXPECT_EQ(stored()["user"]["textInsertion"]["tonePreset"], "veryCasual");
}

} // namespace
} // namespace ov::app
