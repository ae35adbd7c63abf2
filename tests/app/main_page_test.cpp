// The main page of the real program under WebDriver: its boot and event
// order, page switching, shortcuts, version and links.

#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/page_session.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <vector>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ov::test::read_file;
using ov::test::wait_until;

constexpr const char* kVisiblePages =
    "return [...document.querySelectorAll('.page-content')].filter((p) => !p.classList.contains('hidden'))"
    ".map((p) => p.id);";

class MainPage : public ::testing::Test {
protected:
    void start(const ov::test::Environment& extra = {})
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        driver.emplace(rig, ORVANE_EXECUTABLE, extra);
        ASSERT_NO_THROW(ov::test::wait_for_main_page(*driver, log));
    }

    json run(const std::string& script) { return driver->execute(script); }

    json call(const std::string& name, const json& args = json::object())
    {
        return ov::test::call_command(*driver, name, args);
    }

    // How often the page itself has sent a command since it loaded.
    int sent(const std::string& name) { return ov::test::sent_count(*driver, name); }

    void reload()
    {
        driver->command("POST", "/refresh");
        ASSERT_TRUE(wait_until(
            [&] {
                return run("return document.readyState === 'complete' && !!window.__orvane && "
                           "!!window.__orvaneSentCommands;") == true;
            },
            30s));
    }

    // A listener of the test's own beside the page's, recording what arrives in order.
    void listen(const std::vector<std::string>& events)
    {
        driver->run_async("const done = arguments[arguments.length - 1]; window.__heard = [];"
                          "const hear = ({event, payload}) => window.__heard.push([event, payload]);"
                          "Promise.all(" +
                          json(events).dump() +
                          ".map((name) => window.__orvane.subscribeEvent(name, hear))).then(() => done(1));");
    }
    json heard() { return run("return window.__heard;"); }

    // Keys typed into whatever has the focus.
    void press(const std::vector<std::string>& keys) { ov::test::press_keys(*driver, keys); }

    bool sheet_open()
    {
        return run("return !document.getElementById('shortcutsModal').classList.contains('hidden');") == true;
    }

    ov::test::DesktopRig rig{{.display = true}};
    fs::path log = rig.config_home() / "orvane" / "diagnostics.log";
    std::optional<ov::test::WebDriver> driver;
};

TEST_F(MainPage, EventsSentBeforeTheReadyReportArriveAfterItInOrderAndAReloadHoldsThemAgain)
{
    start();
    // The page's own ready report is held back for this load.
    run("sessionStorage.setItem('orvane.holdReady', '1');");
    reload();
    ASSERT_TRUE(wait_until([&] { return sent("renderer_ready") == 1; }, 30s));
    // The boot reads the settings itself, some of it after the ready report; count from when it is done.
    ASSERT_TRUE(
        wait_until([&] { return run("return document.documentElement.dataset.boot ?? null;") == "settled"; }, 30s));
    const int fetched = sent("get_config");
    listen({"language-changed", "favorites-changed", "auth-state-changed"});

    EXPECT_EQ(call("set_language_mode", {{"mode", "keyboard"}}), json({{"value", true}}));
    EXPECT_EQ(call("set_favorite_languages", {{"languages", {"de", "fr"}}}), json({{"value", true}}));
    EXPECT_EQ(heard(), json::array()) << "nothing reaches the page before it is ready";
    EXPECT_EQ(sent("get_config"), fetched) << "the page's handlers heard nothing either";

    EXPECT_EQ(call("renderer_ready"), json({{"value", nullptr}}));
    json events;
    ASSERT_TRUE(wait_until([&] { return (events = heard()).size() >= 4; }, 30s)) << events.dump();
    ASSERT_EQ(events.size(), 4u) << events.dump();
    EXPECT_EQ(events[0], json({"language-changed", "keyboard"}));
    EXPECT_EQ(events[1], json({"language-changed", "keyboard"}));
    EXPECT_EQ(events[2], json({"favorites-changed", {"de", "fr"}}));
    EXPECT_EQ(events[3][0], "auth-state-changed");
    // The page's own handlers ran too: each language change fetches the settings again.
    EXPECT_TRUE(wait_until([&] { return sent("get_config") == fetched + 2; }, 30s)) << sent("get_config");

    // A reload starts holding again, with nothing of the earlier page's queue.
    reload();
    ASSERT_TRUE(wait_until([&] { return sent("renderer_ready") == 1; }, 30s));
    listen({"language-changed", "auth-state-changed"});
    EXPECT_EQ(call("set_language_mode", {{"mode", "auto"}}), json({{"value", true}}));
    EXPECT_EQ(heard(), json::array());
    EXPECT_EQ(call("renderer_ready"), json({{"value", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return (events = heard()).size() >= 2; }, 30s)) << events.dump();
    EXPECT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(events[0], json({"language-changed", "auto"}));
    EXPECT_EQ(events[1][0], "auth-state-changed");
    run("sessionStorage.removeItem('orvane.holdReady');");
}

TEST_F(MainPage, TabSwitchesWithinThePageExitTimeLeaveExactlyTheLastPageShown)
{
    start();
    struct Case {
        const char* clicks;
        const char* shown;
        const char* tab;
    };
    // Two clicks in one script land well within the 80 ms exit time; the third
    // case goes back to the page that was still leaving.
    const Case cases[] = {
        {"navTranscription,navDictionary", "dictionaryPage", "navDictionary"},
        {"navHelp,navSettings", "settingsPage", "navSettings"},
        {"navUsage,navSettings", "settingsPage", "navSettings"},
    };
    for (const auto& c : cases) {
        run(std::string("for (const id of '") + c.clicks + "'.split(',')) document.getElementById(id).click();");
        ASSERT_TRUE(
            wait_until([&] { return run("return document.querySelectorAll('.page-leaving').length;") == 0; }, 30s));
        EXPECT_EQ(run(kVisiblePages), json({c.shown})) << c.clicks;
        EXPECT_EQ(run("return [...document.querySelectorAll('.toolbar-tab.active')].map((t) => t.id);"), json({c.tab}))
            << c.clicks;
    }
    // The thumb sits under the active tab.
    EXPECT_EQ(
        run("const nav = document.getElementById('toolbarNav');"
            "return nav.classList.contains('has-indicator') && parseFloat(nav.style.getPropertyValue('--nav-w')) ==="
            " document.getElementById('navSettings').getBoundingClientRect().width;"),
        true);
}

TEST_F(MainPage, QuestionMarkOpensTheSheetOnlyOutsideTextFieldsWhileCtrlKWorksInThem)
{
    start();
    run("const field = document.createElement('input'); field.id = 'probeField';"
        "document.getElementById('usagePage').append(field);");
    driver->type("#probeField", "?");
    EXPECT_EQ(run("return document.getElementById('probeField').value;"), "?") << "the key reached the field";
    EXPECT_FALSE(sheet_open());

    // Ctrl+K in the same field opens Settings and puts the focus into its search.
    driver->type("#probeField", "\uE009k");
    ASSERT_TRUE(wait_until(
        [&] { return run("return document.activeElement && document.activeElement.id;") == "settingsSearchInput"; },
        30s));
    EXPECT_TRUE(wait_until([&] { return run(kVisiblePages) == json({"settingsPage"}); }, 30s)) << run(kVisiblePages);

    // Outside a text field "?" opens the sheet, with its chords drawn as key caps.
    run("document.activeElement.blur();");
    press({"?"});
    ASSERT_TRUE(wait_until([&] { return sheet_open(); }, 30s));
    // The hotkeys come first, one row per role the Settings page shows, then the window's own keys.
    // The X11 backend carries the cancel hotkey, so it has its row.
    const auto rows =
        run("return [...document.querySelectorAll('#shortcutsModal .shortcuts-row')].map((r) =>"
            " [r.querySelector('.shortcuts-label').textContent, [...r.querySelectorAll('.kd')].map((k) => "
            "k.textContent).join(' ')]);");
    ASSERT_EQ(rows.size(), 7u) << rows.dump();
    EXPECT_EQ(json({rows[0][0], rows[1][0], rows[2][0]}),
              json({"Dictate", "Cancel a take", "Paste your last take again"}))
        << rows.dump();
    EXPECT_EQ(json(std::vector<json>(rows.begin() + 3, rows.end())),
              json::array({json::array({"Show keyboard shortcuts", "?"}), json::array({"Search settings", "Ctrl K"}),
                           json::array({"Open settings", "Ctrl ,"}), json::array({"Close a dialog", "Esc"})}));
    press({"\uE00C"});
    EXPECT_TRUE(wait_until([&] { return !sheet_open(); }, 30s));
    // "?" with Alt held does nothing.
    press({"\uE00A", "?"});
    EXPECT_FALSE(sheet_open());
}

TEST_F(MainPage, TheVersionShowsWithItsLeadingV)
{
    start();
    EXPECT_TRUE(wait_until(
        [&] {
            return run("return [...new Set([...document.querySelectorAll('[data-app-version]')].map((e) => "
                       "e.textContent))];") == json({"v1.6.5"});
        },
        30s));
}

TEST_F(MainPage, ALinkTheDesktopCannotOpenShowsItsErrorInANativeDialog)
{
    // No URL launcher can be found, so the native side refuses every link.
    ov::test::TempDir empty("orvane-no-launchers");
    start({{"PATH", empty.path().string()}});
    run("document.getElementById('navHelp').click();");
    ASSERT_TRUE(wait_until([&] { return run(kVisiblePages) == json({"helpPage"}); }, 30s));
    // The legal links sit at the foot of a page taller than the window.
    run("document.getElementById('privacyPolicyBtn').scrollIntoView({block: 'center'});");
    driver->click("#privacyPolicyBtn");
    ASSERT_TRUE(wait_until([&] { return ov::test::page_alerts(*driver).size() == 1; }, 30s));
    EXPECT_EQ(run("return window.__orvaneSentCommands.filter((c) => c.name === 'open_external_url')[0].args;"),
              json({{"url", "https://orvane.com/privacy"}}));
    EXPECT_EQ(ov::test::page_alerts(*driver)[0],
              json({{"message", "Failed to open the privacy policy. Please try again."}}));
    EXPECT_TRUE(wait_until(
        [&] { return read_file(log).find("Could not open a link in the browser [E-CMD-06]") != std::string::npos; },
        30s));
    // The dialog is a window of its own beside the main window, both titled with the product's name.
    std::string windows;
    EXPECT_TRUE(wait_until(
        [&] {
            windows = ov::test::run_program({"xwininfo", "-root", "-tree"}, rig.environment(), 10s).output;
            std::size_t count = 0;
            for (auto at = windows.find("\"Orvane\""); at != std::string::npos; at = windows.find("\"Orvane\"", at + 1))
                ++count;
            return count >= 2;
        },
        30s))
        << windows;
}

TEST_F(MainPage, TheDiagnosticsButtonMakesABundleAndComesBackAsItWas)
{
    start();
    run("document.getElementById('navHelp').click();");
    ASSERT_TRUE(wait_until([&] { return run(kVisiblePages) == json({"helpPage"}); }, 30s));
    const std::string button = "const b = document.getElementById('generateDiagnosticsBtn');"
                               "return [b.disabled, b.textContent.trim(), !!b.querySelector('svg.lucide-download')];";
    const json idle = json::array({false, "Create bundle", true});
    EXPECT_EQ(run(button), idle);
    driver->click("#generateDiagnosticsBtn");
    ASSERT_TRUE(wait_until([&] { return sent("create_diagnostics_support_bundle") == 1; }, 30s));
    EXPECT_TRUE(wait_until([&] { return run(button) == idle; }, 30s)) << run(button);
    EXPECT_EQ(ov::test::page_alerts(*driver).size(), 0u) << "a bundle that was made is no message to the user";
    EXPECT_EQ(read_file(log).find("[E-SYS-01]"), std::string::npos) << read_file(log);
}

TEST_F(MainPage, TheEarlierGenerationsKeysAreCarriedIntoThePageOnceAndItsStoreIsLeftAlone)
{
    const auto store = rig.config_home() / "orvane" / "Local Storage" / "leveldb";
    fs::create_directories(store.parent_path());
    const auto written = ov::test::run_program({LEGACY_STORAGE_FIXTURE, store.string()});
    ASSERT_EQ(written.exit_code, 0) << written.output;
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(store))
        before[entry.path().filename().string()] = read_file(entry.path());

    start();
    const std::string stored =
        "return [localStorage.getItem('orvaneElectronStorageImported'),"
        " localStorage.getItem('orvaneFirstRunVersion'), localStorage.getItem('transcriptionHistory'),"
        " localStorage.getItem('orvaneShownHotkeyClash')];";
    // The carried history key then moves on into the history file, and only then leaves the page's storage.
    const auto history = rig.data_home() / "com.orvane.app" / "history.json";
    EXPECT_TRUE(wait_until(
        [&] {
            return run(stored) == json({"1", "stage-v1", nullptr, nullptr}) && fs::exists(history) &&
                   json::parse(read_file(history))[0]["text"] == "café";
        },
        30s))
        << run(stored);
    reload();
    ASSERT_TRUE(wait_until([&] { return sent("renderer_ready") == 1; }, 30s));
    EXPECT_EQ(sent("legacy_local_storage"), 0) << "the marker ends the import";

    std::map<std::string, std::string> after;
    for (const auto& entry : fs::directory_iterator(store))
        after[entry.path().filename().string()] = read_file(entry.path());
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace ov::app
