// The real pages in the web view, driven through WebDriver in the harness
// application: themes, fonts, films, the clipboard and scripted native replies.

#include "art_contrast.hpp"
#include "support/desktop_rig.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ov::test {
namespace {

using nlohmann::json;

// Calls a command through the page's bridge and hands back {value} or {error}.
json call(WebDriver& driver, const std::string& name, const json& args = json::object())
{
    // Both outcomes of the bridge promise are turned into a plain object inside the page, so a
    // command that fails comes back as {"error": ...} for a test to compare instead of ending the
    // WebDriver script with an error. A command that answers nothing gives {"value": null}, which
    // is what most callers here assert.
    return driver.execute("return window.__orvane.callCommand(arguments[0], arguments[1])"
                          ".then((value) => ({value}), (error) => ({error}));",
                          {name, args});
}

// The tests of a suite share one rig and one browser session, so nodes added to a page, scripted
// replies, the window size and the selected window all outlive the test that made them. SetUp
// restores the main window and the light scheme; a test that changes anything else has to put it
// back itself, which is why so many end with a reload or a second harness_reply.
class Pages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the driver program both pointers stay null, and SetUp reads the null driver_ as
        // the sign to skip.
        if (!find_program("WebKitWebDriver"))
            return;
        // The rig comes first because the driver is built on a reference to it.
        rig_ = std::make_unique<DesktopRig>(RigParts{.display = true});
        driver_ = std::make_unique<WebDriver>(*rig_, OV_TEST_APP);
    }
    static void TearDownTestSuite()
    {
        // The reverse of the order of construction: the driver was given a reference to the rig,
        // so it goes while the rig still exists.
        driver_.reset();
        rig_.reset();
    }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing reaches
        // driver() while its pointer is null.
        if (!driver_)
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        // An earlier test may have left the driver on the indicator's window. What follows, the
        // reload above all, acts on whichever window is selected.
        show_window("Orvane");
        if (!signed_in_) {
            // Signed in, the page shows no sign-in overlay, whose title is set in the display face.
            ASSERT_EQ(call(driver(), "harness_reply",
                           {{"command", "auth_get_current_user"},
                            {"reply", {{"id", "harness-user"}, {"email", "someone@example.com"}}}}),
                      json({{"value", nullptr}}));
            // The page had loaded before the reply was scripted, so it is loaded again to ask for
            // its user with the reply in place.
            reload_main_page();
            signed_in_ = true;
        }
        // Puts back the light scheme, so a test may leave the dark one behind. It comes last
        // because it needs the bridge of a page that has finished loading.
        set_appearance(false);
    }

    // Dereferences without a check: valid only between SetUpTestSuite and TearDownTestSuite, and
    // only when WebKitWebDriver was found.
    WebDriver& driver() { return *driver_; }

    // WebDriver knows windows by opaque handles, so this selects one after another and reads its
    // title. It returns with the matching window selected, and later commands go there until the
    // next call.
    void show_window(const std::string& title)
    {
        for (const auto& handle : driver().command("GET", "/window/handles")) {
            driver().command("POST", "/window", {{"handle", handle}});
            if (driver().command("GET", "/title") == title)
                return;
        }
        // Reached with the last window tried still selected. When SetUp made the call, this fatal
        // failure keeps the test body from running; from a test body it ends only this helper, and
        // the test goes on.
        FAIL() << "no window titled " << title;
    }

    // The preference goes to every web view; waits until this page sees it.
    void set_appearance(bool dark)
    {
        ASSERT_EQ(call(driver(), "harness_appearance", {{"dark", dark}}), json({{"value", nullptr}}));
        // The harness's answer says that the preference was set, not that this page has restyled
        // itself. The query is compared with the wanted value, so the wait works in both
        // directions and passes at the first poll when the scheme does not change.
        ASSERT_TRUE(wait_until([&] {
            return driver().execute("return matchMedia('(prefers-color-scheme: dark)').matches;") == dark;
        }, 30s));
    }

    // Refreshes the selected window, so the main window must be the current one. The reload drops
    // added nodes, window globals and patched functions, while scripted replies stay in force:
    // tests script a reply first and reload to make the page ask for it.
    void reload_main_page()
    {
        driver().command("POST", "/refresh");
        // The bridge is awaited along with the document because call() uses window.__orvane
        // straight away and would throw in the page without it.
        ASSERT_TRUE(wait_until([&] {
            return driver().execute("return document.readyState === 'complete' && !!window.__orvane;") == true;
        }, 30s));
    }

    // Null before SetUpTestSuite has run and after TearDownTestSuite. A null driver_ in between
    // means that the suite is being skipped.
    static std::unique_ptr<DesktopRig> rig_;
    static std::unique_ptr<WebDriver> driver_;
    static inline bool signed_in_ = false;
};

// The page containers that are shown, leaving ones included.
constexpr const char* kVisiblePages =
    "return [...document.querySelectorAll('.page-content')].filter((p) => !p.classList.contains('hidden'))"
    ".map((p) => p.id);";

std::unique_ptr<DesktopRig> Pages::rig_;
std::unique_ptr<WebDriver> Pages::driver_;

// A subtree pinned light, with a swatch painted in its derived wash colour.
constexpr const char* kPinnedLight =
    "const pinned = document.createElement('div'); pinned.id = 'pinnedLight'; pinned.className = 'theme-light';"
    "const swatch = document.createElement('span'); swatch.id = 'lightWash';"
    "swatch.style.backgroundColor = 'var(--accent-wash)'; pinned.append(swatch);"
    "const rootSwatch = document.createElement('span'); rootSwatch.id = 'rootWash';"
    "rootSwatch.style.backgroundColor = 'var(--accent-wash)';"
    "document.body.append(pinned, rootSwatch);";

TEST_F(Pages, TheRootIsDarkWhenTheWebViewPrefersDarkAndAPinnedLightSubtreeStaysLight)
{
    EXPECT_EQ(driver().computed_style(":root", "--bg-app"), "#fbf8fe") << "a light preference gives the light root";
    set_appearance(true);
    EXPECT_EQ(driver().computed_style(":root", "--bg-app"), "#0b0b0d");
    EXPECT_EQ(driver().computed_style(":root", "--text-primary"), "#f5f5f7");
    EXPECT_EQ(driver().computed_style("body", "background-color"), "rgb(11, 11, 13)");

    // A custom property is resolved on the element that declares it, and descendants inherit the
    // result. A wash declared on the root alone would therefore reach the pinned subtree already
    // mixed from the dark theme's ink; one swatch inside the subtree and one outside show that it
    // is mixed anew.
    driver().execute(kPinnedLight);
    EXPECT_EQ(driver().computed_style("#pinnedLight", "--bg-app"), "#fbf8fe");
    EXPECT_EQ(driver().computed_style("#pinnedLight", "--text-primary"), "#031714");
    // The wash is mixed from each subtree's own accent text: the light ink inside, the dark theme's outside.
    // (#031714 and #f5f5f7 at 11 %, as the engine writes a mixed colour.)
    EXPECT_EQ(driver().computed_style("#lightWash", "background-color"), "color(srgb 0.011765 0.090196 0.078431 / 0.11)");
    // The channels are bytes divided by 255: 0xf5 is 245, and 245 / 255 = 0.960784; 0xf7 is 247,
    // giving 0.968627. The light ink above works the same way, its 0x17 being 23 / 255 = 0.090196.
    EXPECT_EQ(driver().computed_style("#rootWash", "background-color"), "color(srgb 0.960784 0.960784 0.968627 / 0.11)");
    // Removes the two nodes added to the body. The dark preference needs no undoing here, since
    // the next SetUp sets the light one.
    reload_main_page();
}

TEST_F(Pages, TheIndicatorStaysDarkUnderALightPreference)
{
    // SetUp chose the light preference from the main page; the indicator may not call the harness.
    show_window("Recording Indicator");
    // set_appearance() waited for the main page alone. Without a wait in this window too, the dark
    // colours below could be read before the light preference arrived and would prove nothing.
    ASSERT_TRUE(wait_until([&] {
        return driver().execute("return matchMedia('(prefers-color-scheme: light)').matches;") == true;
    }, 30s));
    // The dark tokens are expected on the body while the root, checked last, carries the light
    // ones, so the indicator's dark theme has to be set below the document root.
    EXPECT_EQ(driver().computed_style("body", "--text-primary"), "#f5f5f7");
    EXPECT_EQ(driver().computed_style("body", "color"), "rgb(245, 245, 247)");
    EXPECT_EQ(driver().computed_style(":root", "--text-primary"), "#031714") << "the document root itself follows";
}

TEST_F(Pages, TheIndicatorsStartScriptRunsOnEveryLoadOfThatWindowOnly)
{
    show_window("Recording Indicator");
    EXPECT_EQ(driver().execute("return window.__ovX11Indicator;"), true);
    // A refresh gives the page a new window object without the flag, so finding it again shows
    // that the start script ran a second time and was not merely remembered.
    driver().command("POST", "/refresh");
    ASSERT_TRUE(wait_until([&] { return driver().execute("return document.readyState;") == "complete"; }, 30s));
    EXPECT_EQ(driver().execute("return window.__ovX11Indicator;"), true);
    show_window("Orvane");
    // The flag is undefined in the main window, and WebDriver hands undefined back as null.
    EXPECT_EQ(driver().execute("return window.__ovX11Indicator;"), nullptr) << "only the window that asked gets it";
}

TEST_F(Pages, InterIsLoadedForTheInterfaceOnceThePageHasLoaded)
{
    // The font set's status is also 'loaded' while nothing has been requested, so it proves little
    // by itself; check() adds that the 600 weight of Inter is ready for use.
    ASSERT_TRUE(wait_until([&] {
        return driver().execute("return document.fonts.status === 'loaded' && document.fonts.check('600 15px Inter');") ==
               true;
    }, 30s));
    // The display face comes once a title uses it: the Activity page's headline does from the start.
    EXPECT_TRUE(wait_until(
        [&] { return driver().execute("return document.fonts.check('400 15px \"Source Serif 4\"');") == true; }, 30s));
}

// Each face fetched is decoded and kept by the web process for the page's life: at boot the
// Activity page fetches only those its shown text is set in, empty inline boxes taking none.
TEST_F(Pages, TheActivityPageFetchesOnlyTheFacesItsTextIsSetInAtBoot)
{
    // The font set belongs to the document. A fresh load starts with no face fetched, whatever
    // pages earlier tests opened in this session.
    reload_main_page();
    ASSERT_TRUE(wait_until(
        [&] {
            // The status alone would hold before the first request, so the boot mark and the
            // italic face are awaited as well. The list below is then read after the page has
            // asked for its faces.
            return driver().execute("return document.documentElement.dataset.boot === 'settled' && "
                                    "document.fonts.status === 'loaded' && "
                                    "document.fonts.check('italic 400 15px \"Source Serif 4\"');") == true;
        },
        30s));
    // Faces still loading or failed count as fetched too, since only 'unloaded' ones are left out.
    // Quotes are stripped because a family name may be reported with them, and sorting makes the
    // result independent of the order in the style sheet.
    const auto fetched =
        driver().execute("return [...document.fonts].filter((face) => face.status !== 'unloaded')"
                         ".map((face) => `${face.family.replaceAll('\"', '')} ${face.style}`).sort();");
    // The list keeps duplicates, so a second face of the same family and style would appear as a
    // repeated entry and fail the test, just as an unexpected family would.
    EXPECT_EQ(fetched, json({"Inter normal", "Source Serif 4 italic", "Source Serif 4 normal"}));
}

TEST_F(Pages, AFilmFetchedFromTheTablePlaysFromABlobUrl)
{
    // canPlayType() answers with an empty string when the format cannot be played. Asking first
    // tells a missing decoder apart from a film that was not delivered.
    EXPECT_NE(driver().execute("return document.createElement('video').canPlayType('video/webm; codecs=\"vp9\"');"), "");
    // The last argument is the callback that ends the asynchronous script. Success passes it an
    // object, a media error or a rejected promise a string, so the type of the answer shows which
    // happened. The video is muted because browsers commonly refuse to start sound without a
    // user's gesture.
    const auto started = driver().run_async(
        "const done = arguments[arguments.length - 1];"
        "fetch('onboarding/film-dark.webm').then((r) => r.blob()).then((blob) => {"
        "  const video = document.createElement('video');"
        "  video.muted = true; video.id = 'film';"
        "  video.addEventListener('error', () => done('error ' + (video.error && video.error.code)));"
        "  video.src = URL.createObjectURL(blob);"
        "  document.body.append(video);"
        "  return video.play().then(() => done({type: blob.type, src: video.src.slice(0, 5)}));"
        "}).catch((e) => done(String(e)));");
    ASSERT_TRUE(started.is_object()) << started.dump();
    // A fetched blob takes its type from the response's Content-Type, so this checks how the film
    // is served and not just its bytes.
    EXPECT_EQ(started["type"], "video/webm");
    EXPECT_EQ(started["src"], "blob:");
    // A resolved play() says that playback began; a clock past zero shows that it really advances.
    EXPECT_TRUE(wait_until([&] {
        return driver().execute("return document.getElementById('film').currentTime > 0;") == true;
    }, 30s));
    EXPECT_EQ(driver().execute("const v = document.getElementById('film'); return [v.videoWidth, v.videoHeight];"),
              json({1920, 1200}));
    reload_main_page();
}

// The version as every element marked for it shows it.
json shown_versions(WebDriver& driver)
{
    // The texts pass through a Set, so a one-entry answer means that every marked element agrees.
    // Elements showing different versions give several entries, and a page without marked elements
    // gives an empty array; both fail the comparison with a single version.
    return driver.execute(
        "return [...new Set([...document.querySelectorAll('[data-app-version]')].map((e) => e.textContent))];");
}

TEST_F(Pages, ThePageShowsTheVersionTheNativeSideReports)
{
    // The page fills the version in after asking the native side, so it is polled. The page puts
    // the "v" in front itself: the reply 0.1.0 is shown as v0.1.0.
    ASSERT_TRUE(wait_until([&] { return shown_versions(driver()) == json({"v0.1.0"}); }, 30s))
        << shown_versions(driver());
}

TEST_F(Pages, TheHarnessScriptsAReplyAndAnEventAndThePageReacts)
{
    // Scripted before the reload because the page asks for its version while it loads. The reply
    // stays in force until another one replaces it.
    ASSERT_EQ(call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", "9.9.9-harness"}}),
              json({{"value", nullptr}}));
    reload_main_page();
    EXPECT_TRUE(wait_until([&] { return shown_versions(driver()) == json({"v9.9.9-harness"}); }, 30s));

    // The tray's settings item, as an event: the page shows its Settings page alone.
    ASSERT_EQ(call(driver(), "harness_emit", {{"window", "main"}, {"event", "navigate-to-settings"}}),
              json({{"value", nullptr}}));
    // The list includes pages that are still leaving, so equality with the one id also waits until
    // the previous page is hidden.
    EXPECT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"settingsPage"}); }, 30s))
        << driver().execute(kVisiblePages);

    // A scripted failure reaches the page as the command's error.
    call(driver(), "harness_reply", {{"command", "bridge_echo"}, {"error", "Scripted failure"}});
    // The scripted text arrives as the rejection of the page's promise, which call() has turned
    // into the "error" member.
    EXPECT_EQ(call(driver(), "bridge_echo", {{"text", "x"}}), json({{"error", "Scripted failure"}}));
    // Scripted replies survive a reload, so the version that other tests expect has to be scripted
    // back before the page loads again.
    call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", "0.1.0"}});
    reload_main_page();
}

TEST_F(Pages, TextCopiedInAClickReachesTheDesktopClipboard)
{
    // The write happens inside a click handler because browsers tie clipboard writes to a user's
    // gesture. The result goes into a global that starts as null and becomes 'ok' or the text of
    // the error.
    driver().execute("const button = document.createElement('button'); button.id = 'copyProbe';"
                     "button.textContent = 'Copy'; window.__copied = null;"
                     "button.addEventListener('click', () => navigator.clipboard.writeText('copied from a page')"
                     "  .then(() => (window.__copied = 'ok'), (e) => (window.__copied = String(e))));"
                     "document.body.append(button);");
    // A click made by the driver counts as the user's own; one made by calling click() in a script
    // would not carry that activation.
    driver().click("#copyProbe");
    // Waits for either outcome rather than for 'ok', so a refused write ends the wait at once and
    // the next line shows its reason.
    ASSERT_TRUE(wait_until([&] { return !driver().execute("return window.__copied;").is_null(); }, 30s));
    EXPECT_EQ(driver().execute("return window.__copied;"), "ok");
    // The page's promise covers its own side only. The harness reads the clipboard from the native
    // side, polled because the text may arrive there a little later.
    EXPECT_TRUE(wait_until([&] { return call(driver(), "harness_clipboard") == json({{"value", "copied from a page"}}); },
                           30s));
    reload_main_page();
}

// Both themes side by side: the logo, colour swatches, the two faces and the radii.
constexpr const char* kSpecimen = R"js(
const make = (tag, style, text) => {
  const node = document.createElement(tag);
  Object.assign(node.style, style);
  if (text) node.textContent = text;
  return node;
};
const colours = ["--bg-app", "--bg-element", "--stage", "--text-primary", "--text-secondary", "--text-faint",
  "--accent", "--accent-wash", "--data", "--data-wash", "--cal-2", "--cal-4", "--success", "--error", "--warning",
  "--info", "--border", "--toolbar-bg"];
const logos = [];
const panel = (theme) => {
  const box = make("section", {background: "var(--bg-app)", color: "var(--text-primary)", padding: "var(--space-lg)",
    width: "420px", fontFamily: "var(--font-sans)", fontSize: "var(--font-base)"});
  box.className = theme;
  const logo = make("img", {width: "70px", height: "70px", display: "block", marginBottom: "14px"});
  logo.src = "logo.svg";
  logos.push(logo);
  box.append(logo);
  box.append(make("h2", {fontFamily: "var(--font-serif)", fontWeight: "400", fontSize: "30px", lineHeight: "36px",
    margin: "0 0 var(--space-xs)"}, theme === "theme-light" ? "Light theme" : "Dark theme"));
  box.append(make("p", {margin: "0 0 var(--space-md)", color: "var(--text-secondary)"},
    "Inter 400 and 600 for the interface; Source Serif 4 for titles."));
  const grid = make("div", {display: "grid", gridTemplateColumns: "repeat(3, 1fr)", gap: "var(--space-xs)"});
  for (const name of colours) {
    const cell = make("div", {display: "flex", alignItems: "center", gap: "var(--space-xs)", fontSize: "var(--font-2xs)"});
    cell.append(make("span", {width: "22px", height: "22px", borderRadius: "var(--radius-sm)", background: `var(${name})`,
      boxShadow: "inset 0 0 0 var(--hairline) var(--border)", flex: "none"}), make("span", {}, name));
    grid.append(cell);
  }
  box.append(grid);
  const row = make("div", {display: "flex", gap: "var(--space-sm)", marginTop: "var(--space-md)", alignItems: "center"});
  for (const radius of ["--radius-xs", "--radius-md", "--radius-lg", "--radius-card", "--radius-full"])
    row.append(make("span", {width: "44px", height: "28px", borderRadius: `var(${radius})`, background: "var(--fill-3)",
      boxShadow: "var(--shadow-sm)"}));
  row.append(make("strong", {fontWeight: "var(--weight-semibold)", color: "var(--data)"}, "600 data"));
  box.append(row);
  return box;
};
const specimen = make("div", {display: "flex", width: "max-content"});
specimen.id = "tokenSpecimen";
specimen.append(panel("theme-light"), panel("theme-dark"));
document.body.replaceChildren(specimen);
return Promise.all([document.fonts.ready, ...logos.map((logo) => logo.decode())])
  .then(() => document.fonts.check("400 30px 'Source Serif 4'"));
)js";

// A speck in the corner that changes every frame, too faint to see.
constexpr const char* kKeepPainting = R"js(
let speck = document.getElementById('paintSpeck');
if (!speck) {
  speck = document.createElement('div');
  speck.id = 'paintSpeck';
  speck.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:#000;opacity:0;pointer-events:none';
  document.body.append(speck);
}
window.__keepPainting = true;
const step = () => {
  if (!window.__keepPainting) return;
  speck.style.opacity = speck.style.opacity === '0.01' ? '0.02' : '0.01';
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
)js";

TEST_F(Pages, ATokenSpecimenInBothThemesIsCapturedAsAPicture)
{
    // The script swaps the body's whole content for the specimen and answers once the fonts are
    // ready and both logos are decoded, so the picture cannot catch a blank logo or a fallback
    // face. The true it returns is the check for the display face.
    EXPECT_EQ(driver().execute(kSpecimen), true);
    const std::filesystem::path png = OV_SPECIMEN_PNG;
    // The driver's picture waits for a paint, which a still page never makes: keep one coming.
    driver().execute(kKeepPainting);
    driver().screenshot(png);
    // The loop looks at this flag at the start of its next frame and stops there; without it the
    // page would go on repainting.
    driver().execute("window.__keepPainting = false;");
    const auto bytes = read_file(png);
    // The eight bytes are the signature that opens every PNG file: 0x89, the letters PNG, CR, LF,
    // 0x1A and LF. It shows that a picture was written, not what is in it.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The specimen replaced the page's own elements, so a new load is the way to get them back.
    reload_main_page();
}

// One look of the indicator for review: the state it shows and the window size the native side gives it.
struct IndicatorShot {
    // Goes into the picture's file name and the failure trace. It differs from the state's kind
    // where one kind has several looks, as recording and recording-hover do, so names must be
    // unique or one picture overwrites another.
    const char* name;
    // The window is resized to this width and the page must report the same innerWidth before the
    // picture is taken.
    int width;
    int height;
    // Sent whole as the payload of the visual-state event. It must hold "kind", which is also the
    // data-state value the test waits for.
    json state;
    json before = json::array(); // events sent first, as {event, payload}
};

// Whether the page has settled: the state shown, painted, and no finite animation still running.
constexpr const char* kIndicatorSettled = R"js(
const pill = document.getElementById('recordingIndicator');
const painted = (window.__orvaneSentCommands || []).filter((c) => c.name === 'visual_state_painted').length;
const moving = document.getAnimations().filter((a) => a.playState === 'running' &&
  a.effect.getComputedTiming().iterations !== Infinity).length;
return pill.getAttribute('data-state') === arguments[0] && painted >= arguments[1] && moving === 0
  && innerWidth === arguments[2] && innerHeight === arguments[3];
)js";


// Walks the table below and brings the one shared indicator window through a fixed sequence for
// each look: hidden, resized, the state, its extra events, settled, pictured. A new look needs
// only a new row, as long as hiding first is enough to clear the look before it.
TEST_F(Pages, EachIndicatorKindIsCapturedAsAPicture)
{
    show_window("Recording Indicator");
    // Taken from the page's own clock, against which the start times are meaningful. It is read as
    // a double because milliseconds since 1970 do not fit in a 32-bit integer.
    const double now = driver().execute("return Date.now();").get<double>();
    // Builds the state of a take that began ago_s seconds before now: with 7, startedAt is now -
    // 7000 ms, so the indicator looks as it does seven seconds in.
    const auto take = [now](const char* kind, double ago_s) {
        return json{{"kind", kind}, {"sessionId", "indicator-session-7"}, {"startedAt", now - ago_s * 1000}};
    };
    const json formatted{{"kind", "magicFormatted"},
                         {"sessionId", "indicator-session-7"},
                         {"payload",
                          {{"originalText", "so um teh meeting is on tuesday at 3 i think"},
                           {"formattedText", "The meeting is on Tuesday at 3:00, I think."},
                           {"diffExpandedByDefault", false}}}};
    // A copy that differs in one flag, so the two pictures show the same texts with the difference
    // closed and open; the open look gets a window 520 px high instead of 120.
    json expanded = formatted;
    expanded["payload"]["diffExpandedByDefault"] = true;
    const std::vector<IndicatorShot> shots{
        {"recording", 340, 120, take("recording", 7)},
        {"recording-hover", 340, 120, take("recording", 12),
         json::array({{{"event", "interactive-state"}, {"payload", {{"region", "pill"}}}}})},
        {"recording-ending", 340, 120, take("recording", 295)},
        {"thinking", 340, 120, take("thinking", 20)},
        {"processing", 340, 120, take("processing", 24)},
        {"processing-retry", 340, 120, take("processing", 24),
         json::array(
             {{{"event", "retry-state"}, {"payload", {{"isRetrying", true}, {"attempt", 2}, {"maxRetries", 3}}}}})},
        {"magicFormatted", 520, 120, formatted},
        {"magicFormatted-expanded", 520, 520, expanded},
        {"insertionFailure",
         340,
         160,
         {{"kind", "insertionFailure"},
          {"sessionId", "indicator-session-7"},
          {"payload",
           {{"kind", "generic"},
            {"title", "Couldn't paste your text"},
            {"body", "It is on the clipboard: press Ctrl+V to paste it."},
            {"durationMs", 8000},
            {"action",
             {{"type", "useTypeModeForApp"},
              {"targetId", "gedit"},
              {"targetName", "Text Editor"},
              {"label", "Always type in Text Editor"}}}}}}},
        {"languageConfirm",
         480,
         156,
         {{"kind", "languageConfirm"},
          {"sessionId", "indicator-session-7"},
          {"payload",
           {{"candidates",
             {{{"code", "en"}, {"name", "English"}},
              {{"code", "de"}, {"name", "German"}},
              {{"code", "nl"}, {"name", "Dutch"}}}}}}}},
        {"languageConfirmPending",
         360,
         120,
         {{"kind", "languageConfirmPending"}, {"sessionId", "indicator-session-7"}, {"languageName", "German"}}},
        {"dictionarySuggestion",
         420,
         108,
         {{"kind", "dictionarySuggestion"},
          {"sessionId", "indicator-session-7"},
          {"payload", {{"original", "orvain"}, {"corrected", "Orvane"}}}}},
        {"hidden", 340, 120, {{"kind", "hidden"}, {"sessionId", nullptr}, {"reason", "review"}}},
    };
    const std::filesystem::path dir = OV_INDICATOR_SHOTS;
    std::filesystem::create_directories(dir);
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.name);
        // The page's list of sent commands grows for as long as the page lives, so the count
        // before this look is kept as a baseline for the wait below.
        const int painted = driver()
                                .execute("return (window.__orvaneSentCommands || [])"
                                         ".filter((c) => c.name === 'visual_state_painted').length;")
                                .get<int>();
        // Back to hidden first, so each look is reached as it is from a fresh take.
        ASSERT_EQ(call(driver(), "harness_emit",
                       {{"event", "visual-state"},
                        {"payload", {{"kind", "hidden"}, {"sessionId", nullptr}}},
                        {"window", "indicator"}}),
                  json({{"value", nullptr}}));
        // Resized while hidden, before the state is sent, so the look is laid out in its final
        // window from the start.
        driver().command("POST", "/window/rect", {{"width", shot.width}, {"height", shot.height}});
        ASSERT_EQ(call(driver(), "harness_emit",
                       {{"event", "visual-state"}, {"payload", shot.state}, {"window", "indicator"}}),
                  json({{"value", nullptr}}));
        // These events modify a look that is already there, such as a pointer region over the pill
        // or a retry count, so they follow the state.
        for (const auto& event : shot.before)
            call(driver(), "harness_emit",
                 {{"event", event["event"]}, {"payload", event["payload"]}, {"window", "indicator"}});
        const std::string kind = shot.state["kind"];
        // The state's kind alone may match before anything is drawn. Settling therefore also needs
        // the paint reports, the end of the finite animations and the requested window size.
        ASSERT_TRUE(wait_until(
            [&] {
                // A take's bars follow a voice while the page settles.
                call(driver(), "harness_emit", {{"event", "audio-levels"}, {"payload", 0.32}, {"window", "indicator"}});
                // Two more paints than the baseline are expected, one for the hidden state and one
                // for the look itself: from a baseline of 6 the wait ends at 8 or more. Asking for
                // one more would already be met by the hidden state.
                return driver().execute(kIndicatorSettled, {kind, painted + 2, shot.width, shot.height}) == true;
            },
            30s));
        const auto png = dir / (std::string("indicator-") + shot.name + ".png");
        // The driver's picture waits for a paint, which a still page never makes: keep one coming.
        driver().execute(kKeepPainting);
        driver().screenshot(png);
        driver().execute("window.__keepPainting = false;");
        EXPECT_EQ(read_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    }
    // The window keeps its size between tests, so it goes back to the 340 by 120 px that the plain
    // take states use.
    driver().command("POST", "/window/rect", {{"width", 340}, {"height", 120}});
}

// Presses on the dialog's own backdrop, as a click there does.
constexpr const char* kBackdropClick = "const overlay = document.getElementById('waylandSetupModal');"
                                       "overlay.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));"
                                       "overlay.dispatchEvent(new MouseEvent('click', {bubbles: true}));";
// Reads the whole dialog in one script, so its fields belong to the same moment. "Shown" looks at
// the element's own 'hidden' class and not at its ancestors, so progress or result can read as
// shown while the dialog itself is closed.
constexpr const char* kWaylandDialog =
    "const shown = (id) => !document.getElementById(id).classList.contains('hidden');"
    "return {open: shown('waylandSetupModal'), progress: shown('waylandSetupProgress'), result: "
    "shown('waylandSetupResult'),"
    " status: document.getElementById('waylandSetupStatus').textContent,"
    " message: document.getElementById('waylandResultMessage').textContent,"
    " icon: document.getElementById('waylandResultIcon').className};";

// Notes, on every animation frame, the waveform's box width and the size of its backing store.
constexpr const char* kWatchWaveformStore = R"js(
const canvas = document.getElementById('waveformCanvas');
window.__waveBoxes = new Set();
window.__waveStores = new Set();
const sample = () => {
  if (canvas.clientWidth > 0) {
    window.__waveBoxes.add(canvas.clientWidth);
    window.__waveStores.add(canvas.width + 'x' + canvas.height);
  }
  window.__waveWatch = requestAnimationFrame(sample);
};
window.__waveWatch = requestAnimationFrame(sample);
return true;
)js";

// Setting a canvas's width or height clears it and allocates its store anew. The test samples the
// waveform on each frame while its box animates, then asks that the box took many widths while the
// store kept one size.
TEST_F(Pages, TheIndicatorsWaveformKeepsOneBackingStoreWhileItsBoxMorphs)
{
    show_window("Recording Indicator");
    driver().command("POST", "/window/rect", {{"width", 340}, {"height", 120}});
    const double now = driver().execute("return Date.now();").get<double>();
    const auto show = [&](const char* kind) {
        ASSERT_EQ(call(driver(), "harness_emit",
                       {{"event", "visual-state"},
                        {"payload", {{"kind", kind}, {"sessionId", "indicator-session-9"}, {"startedAt", now}}},
                        {"window", "indicator"}}),
                  json({{"value", nullptr}}));
    };
    // The computed width follows a running animation, so this gives the box as it is at that
    // moment, as text such as "113px".
    const auto box = [&] {
        return driver().execute("return getComputedStyle(document.getElementById('waveformCanvas')).width;");
    };
    // Starting from hidden makes the recording state a fresh one even when another test left the
    // indicator showing something.
    show("hidden");
    show("recording");
    // The watch begins only once the box rests at its recording width, so whatever happens while
    // the indicator first appears is not counted against the single store.
    ASSERT_TRUE(wait_until([&] { return box() == "113px"; }, 30s)) << box();
    ASSERT_EQ(driver().execute(kWatchWaveformStore), true);
    // Each morph animates the box a pixel at a time: to the processing width, the thinking one and back.
    for (const auto& [kind, width] : {std::pair{"processing", "73px"}, {"thinking", "42px"}, {"recording", "113px"}}) {
        show(kind);
        // Waiting for the target width lets a morph run to its end before the next begins. Sending
        // the kinds back to back could skip most of the widths that the test wants to see.
        ASSERT_TRUE(wait_until([&] { return box() == width; }, 30s)) << kind << ": " << box();
    }
    // Stops the sampling loop, then brings back the number of distinct box widths and the list of
    // distinct store sizes.
    const auto seen = driver().execute("cancelAnimationFrame(window.__waveWatch);"
                                       "return [window.__waveBoxes.size, [...window.__waveStores]];");
    // The path 113, 73, 42 and back to 113 passes through at most 72 whole-pixel widths. Asking
    // for more than 10 leaves room for dropped frames and still rules out a box that jumps, which
    // would show only three.
    EXPECT_GT(seen[0].get<int>(), 10) << "the box morphed through many widths";
    EXPECT_EQ(seen[1].size(), 1U) << seen[1].dump();
    // Later tests use the same window, so the take is not left running in it.
    show("hidden");
}

// Drives the dialog through its events alone, with no real setup behind it: a running step, a
// failure, then success. The order matters, because the backdrop must first be ignored and later
// obeyed.
TEST_F(Pages, TheWaylandSetupDialogFollowsItsProgressAndClosesOnTheBackdropOnlyWithItsResult)
{
    auto progress = [&](const char* step, const char* message) {
        ASSERT_EQ(call(driver(), "harness_emit",
                       {{"window", "main"},
                        {"event", "wayland-setup-progress"},
                        {"payload", {{"step", step}, {"message", message}}}}),
                  json({{"value", nullptr}}));
    };
    progress("password", "Waiting for your password…");
    ASSERT_TRUE(wait_until([&] { return driver().execute(kWaylandDialog)["open"] == true; }, 30s));
    auto dialog = driver().execute(kWaylandDialog);
    EXPECT_EQ(dialog["progress"], true);
    EXPECT_EQ(dialog["result"], false);
    EXPECT_EQ(dialog["status"], "Waiting for your password…");

    driver().execute(kBackdropClick);
    driver().execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
    // dispatchEvent() runs the listeners before it returns, so a dialog closed by one of them
    // would already read as closed here and no wait is needed.
    EXPECT_EQ(driver().execute(kWaylandDialog)["open"], true) << "neither the backdrop nor Escape ends a running setup";

    progress("error", "The rules could not be installed.");
    ASSERT_TRUE(wait_until([&] { return driver().execute(kWaylandDialog)["result"] == true; }, 30s));
    dialog = driver().execute(kWaylandDialog);
    EXPECT_EQ(dialog["progress"], false);
    EXPECT_EQ(dialog["message"], "The rules could not be installed.");
    EXPECT_EQ(dialog["icon"], "wayland-result-icon error");
    progress("complete", "Wayland support is ready.");
    // The result area has been visible since the error, so waiting for it again would pass at once
    // with the old text. The new message is what marks the second event as handled.
    ASSERT_TRUE(
        wait_until([&] { return driver().execute(kWaylandDialog)["message"] == "Wayland support is ready."; }, 30s));
    EXPECT_EQ(driver().execute(kWaylandDialog)["icon"], "wayland-result-icon success");
    EXPECT_EQ(driver().execute("return !!document.querySelector('#waylandResultIcon svg.lucide-check');"), true);

    // The same two mouse events that were ignored during the setup now close the dialog, which
    // also leaves the page uncovered for the next test.
    driver().execute(kBackdropClick);
    EXPECT_EQ(driver().execute(kWaylandDialog)["open"], false);
}

// The parts of the main page's script served since the last look, apart from the code they share.
json served_parts(WebDriver& driver, bool& boot_module)
{
    // A look uses up the harness's list: a file is reported once and is gone from the next call.
    // Callers that poll must therefore collect the results themselves, and one that wants to start
    // counting afresh can call and ignore the answer.
    json parts = json::array();
    const auto served = call(driver, "harness_served_files")["value"];
    for (const auto& path : served) {
        const auto text = path.get<std::string>();
        // Or-ed with its old value, so once the boot module has been seen the flag stays true
        // through later looks that no longer list it.
        boot_module = boot_module || text == "/build/renderer.js";
        // Keeps paths such as /build/parts/history-page.js and drops those beginning with
        // /build/parts/common-, whose loading says nothing about which feature asked for them.
        if (text.starts_with("/build/parts/") && !text.starts_with("/build/parts/common-"))
            parts.push_back(text);
    }
    return parts;
}

// A native event as the harness delivers it to the main page.
void emit(WebDriver& driver, const std::string& event, const json& payload)
{
    // A null value means that the harness took the event. The page handles it in its own time, so
    // callers wait for a visible effect. The assertion ends only this function, not the calling
    // test.
    ASSERT_EQ(call(driver, "harness_emit", {{"window", "main"}, {"event", event}, {"payload", payload}}),
              json({{"value", nullptr}}));
}

// Follows the list of served files from a cold load through the first use of one feature after
// another. Each look empties the list, so the steps depend on one another's order: a part fetched
// in one step and not looked at there would turn up in the next.
TEST_F(Pages, ThePagesPartsLoadWhenTheyAreFirstNeededAndNotAtBoot)
{
    // The version shown says the boot has run its course; the settings saw this version's notes.
    call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", "0.1.0"}});
    // The same version as the reply above, so the notes count as seen and do not open by
    // themselves, which would load their part during the boot.
    call(driver(), "harness_reply",
         {{"command", "get_config"}, {"reply", {{"user", {{"lastSeenReleaseNotesVersion", "0.1.0"}}}}}});
    // No history file yet: the takes are written from the first one on.
    call(driver(), "harness_reply", {{"command", "read_history"}, {"reply", nullptr}});
    // The answer is dropped on purpose: this empties the list of files served to earlier tests, so
    // that counting starts with the reload.
    call(driver(), "harness_served_files");
    reload_main_page();
    ASSERT_TRUE(wait_until([&] { return shown_versions(driver()) == json({"v0.1.0"}); }, 30s));
    ASSERT_TRUE(wait_until(
        [&] { return driver().execute("return document.documentElement.dataset.boot;") == "settled"; }, 30s));
    bool boot_module = false;
    EXPECT_EQ(served_parts(driver(), boot_module), json::array()) << "a returning, signed-in start loads no part";
    // Guards the empty list above, which would look just the same if the harness had recorded
    // nothing at all.
    EXPECT_TRUE(boot_module);

    // A dictionary and a take heard before their pages are first opened are kept, and drawn once each view loads.
    emit(driver(), "dictionary-updated",
         {{"version", 2},
          {"entries", json::array({{{"id", "d1"}, {"incorrect", "devez vozov"}, {"correction", "Devez Vozov"}}})}});
    emit(driver(), "transcription-final", {{"text", "Heard before the page was opened."}, {"takeId", 42}});
    // Events arrive in order: the take's write means the dictionary was heard before it.
    ASSERT_TRUE(wait_until(
        [&] {
            return driver().execute("return window.__orvaneSentCommands.some((c) => c.name === 'write_history');") ==
                   true;
        },
        30s))
        << driver().execute("return window.__orvaneSentCommands.map((c) => c.name);");
    EXPECT_EQ(served_parts(driver(), boot_module), json::array()) << "an event loads no part";
    // One row per tab: the tab's id, the one part its first opening may fetch, the selector of the
    // drawn texts, and those texts. The first two rows expect what the events above delivered
    // while the pages did not exist yet.
    const std::tuple<const char*, const char*, const char*, json> pages[] = {
        {"navTranscription", "/build/parts/history-page.js", "#historyList .history-snippet",
         json({"Heard before the page was opened."})},
        {"navDictionary", "/build/parts/dictionary-page.js", "#dictionaryList .dictionary-phrase-from",
         json({"devez vozov"})},
        {"navSettings", "/build/parts/settings-page.js", "#settingsDictationLanguages .dict-langs-status strong",
         json({"Detecting every language automatically."})},
    };
    for (const auto& [tab, part, rows, texts] : pages) {
        driver().execute("document.getElementById(arguments[0]).click();", {tab});
        json parts = json::array();
        EXPECT_TRUE(wait_until(
            [&] {
                // Collected over the polls, because a file is listed only once: if one poll saw it
                // and the comparison looked at the latest poll alone, the match would be lost.
                for (const auto& served : served_parts(driver(), boot_module))
                    parts.push_back(served);
                // Whole-list equality: a second part fetched along with the expected one makes the
                // list longer for good, and the wait then runs out.
                return parts == json({part});
            },
            30s))
            << parts;
        const std::string shown =
            std::string("return [...document.querySelectorAll('") + rows + "')].map((row) => row.textContent);";
        // The file may arrive before the page has drawn from it, so the rows are waited for
        // separately.
        EXPECT_TRUE(wait_until([&] { return driver().execute(shown) == texts; }, 30s)) << driver().execute(shown);
    }

    driver().execute("document.getElementById('navHelp').click();");
    json parts = json::array();
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& part : served_parts(driver(), boot_module))
                parts.push_back(part);
            return parts == json({"/build/parts/help-page.js"});
        },
        30s))
        << parts;
    // The release notes load when Help's button first asks for them.
    driver().execute("document.getElementById('whatsNewOpenBtn').click();");
    EXPECT_TRUE(wait_until(
        [&] { return driver().execute("return document.getElementById('whatsNewMeta').textContent;") != ""; }, 30s));
    // A single look is enough: the text awaited above is filled in by the notes, so their file has
    // been served by then.
    EXPECT_EQ(served_parts(driver(), boot_module), json({"/build/parts/help-whats-new.js"}));
    driver().execute("document.getElementById('whatsNewModalClose').click();");
    // The sign-in forms load when a sign-in is first asked for.
    constexpr const char* kSignInDialog =
        "return !document.getElementById('otpLoginModal').classList.contains('hidden');";
    emit(driver(), "show-otp-modal", nullptr);
    EXPECT_TRUE(wait_until([&] { return driver().execute(kSignInDialog) == true; }, 30s));
    EXPECT_EQ(served_parts(driver(), boot_module), json({"/build/parts/account-sign-in-forms.js"}));
    driver().execute("document.getElementById('otpLoginModalClose').click();");
    ASSERT_EQ(call(driver(), "harness_emit",
                   {{"window", "main"},
                    {"event", "wayland-setup-progress"},
                    {"payload", {{"step", "complete"}, {"message", "Wayland support is ready."}}}}),
              json({{"value", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return driver().execute(kWaylandDialog)["open"] == true; }, 30s));
    EXPECT_EQ(served_parts(driver(), boot_module), json({"/build/parts/wayland-setup.js"}));
    driver().execute(kBackdropClick);
    // Opens the same pages and the notes a second time. The sign-in dialog follows below, so that
    // a repeated fetch of its forms would show as well.
    driver().execute("for (const tab of ['navHelp', 'navTranscription', 'navDictionary', 'navSettings', 'navUsage'])"
                     " document.getElementById(tab).click();"
                     "document.getElementById('whatsNewOpenBtn').click();"
                     "document.getElementById('whatsNewModalClose').click();");
    emit(driver(), "show-otp-modal", nullptr);
    // Waiting for the dialog gives a repeated fetch the time to happen before the list is read.
    EXPECT_TRUE(wait_until([&] { return driver().execute(kSignInDialog) == true; }, 30s));
    driver().execute("document.getElementById('otpLoginModalClose').click();");
    // Covers everything since the setup dialog's part was seen, so one empty list speaks for all
    // the reopened features together.
    EXPECT_EQ(served_parts(driver(), boot_module), json::array()) << "a part loads once";
    call(driver(), "harness_reply", {{"command", "get_config"}, {"error", "The harness has no settings."}});
    reload_main_page();
}

// A part whose file cannot be had leaves the page as it was and says so; the next need loads it.
TEST_F(Pages, APartThatCannotLoadSaysSoAndTheNextNeedLoadsIt)
{
    // The harness has no settings to give, which the page says too.
    constexpr const char* kAlerts =
        "return (window.__orvaneSentCommands || [])"
        ".filter((c) => c.name === 'alert_dialog' && !c.args.message.includes('configuration'))"
        ".map((c) => c.args.message);";
    // One part that is loaded on demand, described by scripts that run in the page. Both rows go
    // through the same steps: ask while the file is withheld, ask again once it is available, then
    // leave the feature.
    struct Case {
        const char* file;
        // Runs twice on the same page, so it has to work again after a failure. The history row
        // goes to the Activity tab first, which makes the second run a real change of page.
        const char* need;
        const char* alert;
        // Compared with false as well as with true, so it must return a boolean even when the
        // element is missing; that is why the history row uses "!!".
        const char* loaded;
        const char* leave;
    };
    const Case cases[] = {
        {"/build/parts/activity-typing-test.js", "document.getElementById('typingTestOpenButton').click();",
         "The typing test could not be loaded. Try again.",
         "return document.getElementById('typingTestModal').classList.contains('open');",
         "document.getElementById('typingTestCloseBtn').click();"},
        {"/build/parts/history-page.js",
         "document.getElementById('navUsage').click(); document.getElementById('navTranscription').click();",
         "The History page could not be loaded. Open it again to retry.",
         "return !!document.querySelector('#historyFootText .history-foot-place');",
         "document.getElementById('navUsage').click();"},
    };
    call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", "0.1.0"}});
    for (const auto& c : cases) {
        // Withheld before the reload: a page that had already loaded the part would keep it, and
        // the request under test would not be made.
        call(driver(), "harness_withhold_file", {{"path", c.file}, {"withheld", true}});
        reload_main_page();
        ASSERT_TRUE(wait_until([&] { return shown_versions(driver()) == json({"v0.1.0"}); }, 30s));
        driver().execute(c.need);
        // The list of sent commands starts anew with the page, so equality with one message also
        // shows that the failure was announced once and nothing else was.
        EXPECT_TRUE(wait_until([&] { return driver().execute(kAlerts) == json({c.alert}); }, 30s))
            << c.file << driver().execute(kAlerts);
        EXPECT_EQ(driver().execute(c.loaded), false) << c.file;

        // The page is not reloaded in between, because the point is that the same page recovers
        // when the need comes up again.
        call(driver(), "harness_withhold_file", {{"path", c.file}, {"withheld", false}});
        driver().execute(c.need);
        EXPECT_TRUE(wait_until([&] { return driver().execute(c.loaded) == true; }, 30s))
            << c.file << driver().execute(kAlerts);
        driver().execute(c.leave);
    }
}

TEST_F(Pages, TheVersionKeepsALeadingVAndAnEmptyOneReadsUnavailable)
{
    // Reply and text shown: a leading "v" is kept and not doubled, spaces around the number are
    // trimmed before the "v" goes in front, and an empty reply gives a word instead of a lone "v".
    const std::pair<const char*, const char*> cases[] = {
        {"v2.0.0", "v2.0.0"}, {" 1.6.5 ", "v1.6.5"}, {"", "Unavailable"}};
    for (const auto& [reply, shown] : cases) {
        call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", reply}});
        reload_main_page();
        EXPECT_TRUE(wait_until([&] { return shown_versions(driver()) == json({shown}); }, 30s))
            << shown_versions(driver());
    }
    // Puts the usual version back, since the last case left an empty reply in force.
    call(driver(), "harness_reply", {{"command", "get_app_version"}, {"reply", "0.1.0"}});
    reload_main_page();
}

// A take's facts compare its speed with the user's usual one, from the statistics the Activity page showed.
TEST_F(Pages, AHistoryTakeSaysHowFastTheUserUsuallySpeaks)
{
    const auto ts =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        60'000;
    // Six words in 3 seconds make 6 / 3 * 60 = 120 words a minute, the figure expected below. Its
    // timestamp lies 60 000 ms before now, so the take is a recent one.
    const json take = {{"text", "one two three four five six"},
                       {"ts", ts},
                       {"words", 6},
                       {"originalTranscription", "one two three four five six"},
                       {"aiMode", nullptr},
                       {"seconds", 3}};
    // The history is answered as JSON text, hence the dump(), while the statistics go as an
    // object. Their avgWordsPerMinute of 150 is the "usually" part of the expected line.
    for (const auto& [command, answer] :
         std::vector<std::pair<std::string, json>>{{"read_history", json::array({take}).dump()},
                                                   {"reconcile_recordings", nullptr},
                                                   {"get_usage_stats",
                                                    {{"timeSaved", 60},
                                                     {"totalRequests", 3},
                                                     {"avgWordsPerMinute", 150},
                                                     {"totalWordsSpoken", 40},
                                                     {"dailyActivity", json::array()}}}})
        ASSERT_EQ(call(driver(), "harness_reply", {{"command", command}, {"reply", answer}}),
                  json({{"value", nullptr}}));
    reload_main_page();
    // The usual speed comes from the statistics that the Activity page asks for. Leaving that page
    // before it has asked could open the take without them.
    ASSERT_TRUE(wait_until(
        [&] {
            return driver().execute("return window.__orvaneSentCommands.some((c) => c.name === 'get_usage_stats');") ==
                   true;
        },
        30s));
    driver().execute("document.getElementById('navTranscription').click();");
    ASSERT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"transcriptionPage"}); }, 30s));
    ASSERT_TRUE(wait_until(
        [&] { return driver().execute("return document.querySelectorAll('.history-item').length;") == 1; }, 30s));
    driver().click(".history-item");
    const std::string meta = "return document.querySelector('.history-head-meta')?.textContent ?? null;";
    EXPECT_TRUE(wait_until(
        [&] {
            // The script gives null until the take's heading exists, so the type is checked before
            // the text is searched.
            const auto text = driver().execute(meta);
            return text.is_string() && text.get<std::string>().find("120 WPM, usually 150") != std::string::npos;
        },
        30s))
        << driver().execute(meta).dump();
    // Scripted replies outlast the test; null takes the made-up take and statistics away before
    // the page loads again.
    for (const auto* command : {"read_history", "get_usage_stats"})
        call(driver(), "harness_reply", {{"command", command}, {"reply", nullptr}});
    reload_main_page();
}

// Whether the running, finite animations (colours easing in, a page arriving) are over.
constexpr const char* kSettled = "return document.getAnimations().filter((a) => a.playState === 'running' && "
                                 "a.effect.getComputedTiming().iterations !== Infinity).length === 0;";

// A still page paints no new frame, and the driver's picture waits for one: a ticking pixel gives it one.
void capture(WebDriver& driver, const std::string& name)
{
    // The tick is added only if none is there and is removed after the picture. Its animation is
    // infinite, so kSettled does not count it. The caller must have let the page settle first, as
    // nothing here waits for that.
    driver.execute("if (!document.getElementById('frameTick')) { const tick = document.createElement('div');"
                   " tick.id = 'frameTick'; Object.assign(tick.style, {position: 'fixed', width: '1px', height: '1px',"
                   " opacity: '0.01', animation: 'spin 1s linear infinite'}); document.body.append(tick); }");
    const std::filesystem::path dir = OV_ART_SHOTS;
    std::filesystem::create_directories(dir);
    const auto png = dir / (name + ".png");
    driver.screenshot(png);
    driver.execute("document.getElementById('frameTick')?.remove();");
    EXPECT_EQ(read_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
}

// What the Activity header's art shows: the scene's file, whether it loaded, the butterfly and the motes.
constexpr const char* kActivityArt =
    "const art = document.getElementById('activityArt'); const img = art.querySelector('.activity-art-scene img');"
    "const fly = art.querySelector('.activity-art-butterfly');"
    "const motes = [...art.querySelectorAll('.activity-art-mote')];"
    "return {scene: img ? img.currentSrc.split('/').pop() : null, loaded: !!img && img.complete && img.naturalWidth > "
    "0,"
    " butterfly: !!fly && getComputedStyle(fly).display !== 'none' && fly.complete && fly.naturalWidth > 0,"
    " drift: fly ? getComputedStyle(fly).animationName : null, motes: motes.length,"
    " moving: motes.filter((m) => getComputedStyle(m).animationName === 'art-mote').length,"
    " pixelated: img ? getComputedStyle(img).imageRendering : null};";

// The pixel art of the Activity header in both schemes, and the toolbar of another page standing on it.
TEST_F(Pages, TheActivityArtAndTheToolbarOverItAreCapturedInBothSchemes)
{
    ASSERT_TRUE(
        wait_until([&] { return driver().execute("return document.fonts.status === 'loaded';") == true; }, 30s));
    // What one scheme must show. The header's scene and the toolbar's background are named
    // separately because the dark scheme uses a different file for each, while the light one uses
    // the same file twice.
    struct Scheme {
        bool dark;
        const char* scene;
        bool butterfly;
        const char* toolbar_art;
    };
    for (const auto& scheme : {Scheme{false, "meadow-pixel-360.webp", false, "meadow-pixel-360.webp"},
                               Scheme{true, "night-sea-cropped-pixel-300.webp", true, "night-sea-pixel-300.webp"}}) {
        const std::string look = scheme.dark ? "dark" : "light";
        set_appearance(scheme.dark);
        driver().execute("document.getElementById('navUsage').click();");
        ASSERT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"usagePage"}); }, 30s));
        json art;
        // The reading lives outside the lambda, so a failed wait prints the last state of the art.
        // Switching schemes also changes the picture's source, which is why the file name and its
        // loading are awaited together.
        ASSERT_TRUE(wait_until(
            [&] {
                art = driver().execute(kActivityArt);
                return art["scene"] == scheme.scene && art["loaded"] == true && art["butterfly"] == scheme.butterfly;
            },
            30s))
            << art.dump();
        // Motes and drift are asked for in both schemes. A hidden element still has a computed
        // animation name, so the drift can be read in the light scheme too, where the butterfly is
        // not displayed.
        EXPECT_EQ(art["motes"], 8);
        EXPECT_EQ(art["moving"], 8);
        EXPECT_EQ(art["drift"], "art-drift");
        EXPECT_EQ(art["pixelated"], "pixelated");
        EXPECT_EQ(driver().execute("return document.getElementById('appToolbar').classList.contains('is-over-art');"),
                  true);
        // A picture of the page at rest: the tabs' thumb no longer gliding, nothing fading in.
        EXPECT_TRUE(wait_until([&] { return driver().execute(kSettled) == true; }, 30s));
        capture(driver(), "activity-" + look);

        // Another page: the toolbar stands on the scheme's scene under its dusk, its tabs light on the art.
        driver().execute("document.getElementById('navHelp').click();");
        ASSERT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"helpPage"}); }, 30s));
        const std::string toolbar = "const bar = document.getElementById('appToolbar');"
                                    "return [getComputedStyle(bar).backgroundImage,"
                                    " getComputedStyle(document.getElementById('navHelp')).color];";
        // The chosen tab turns light on the art once its colour has eased in.
        json seen;
        EXPECT_TRUE(wait_until(
            [&] {
                // The gradient, the file and the text colour must hold in the same reading. White
                // is the end of the colour's transition, so an in-between shade keeps the wait
                // going.
                seen = driver().execute(toolbar);
                const auto image = seen[0].get<std::string>();
                return image.find("linear-gradient") != std::string::npos &&
                       image.find(scheme.toolbar_art) != std::string::npos && seen[1] == "rgb(255, 255, 255)";
            },
            30s))
            << seen.dump();
        // Settled again before the second picture, because changing the page started new
        // animations after the first wait.
        EXPECT_TRUE(wait_until([&] { return driver().execute(kSettled) == true; }, 30s));
        capture(driver(), "help-toolbar-over-art-" + look);
    }
    set_appearance(false);
    driver().execute("document.getElementById('navUsage').click();");
}

// Whether the Activity art is paused, and how its first mote's animation plays.
constexpr const char* kArtPaused = "const art = document.getElementById('activityArt');"
                                   "return [art.hasAttribute('data-paused'),"
                                   " getComputedStyle(art.querySelector('.activity-art-mote')).animationPlayState];";

// The art moves only while it is in view, the window has the focus and the document is visible.
TEST_F(Pages, TheActivityArtIsPausedUnlessItIsInViewInAFocusedVisibleWindow)
{
    const json running = json({false, "running"});
    const json paused = json({true, "paused"});
    // Compares the attribute and the computed play state together, so a page that sets the mark
    // without stopping the motion does not pass, nor does the reverse.
    const auto becomes = [&](const json& wanted) {
        return wait_until([&] { return driver().execute(kArtPaused) == wanted; }, 30s);
    };
    driver().execute("document.getElementById('navUsage').click();");
    ASSERT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"usagePage"}); }, 30s));
    // The window is shown, as the framework answers, though the page may not have had a focus event.
    EXPECT_TRUE(becomes(running)) << driver().execute(kArtPaused).dump();

    // The events are dispatched by script, so the window does not really lose the focus and the
    // result does not depend on a window manager.
    driver().execute("window.dispatchEvent(new Event('blur'));");
    EXPECT_TRUE(becomes(paused)) << "a window without the focus";
    driver().execute("window.dispatchEvent(new Event('focus'));");
    EXPECT_TRUE(becomes(running)) << "the focus back";

    // An own property on the document hides the inherited getter. It has to be configurable, or
    // the delete below could not remove it and the document would stay "hidden" for the tests that
    // follow.
    driver().execute("Object.defineProperty(document, 'visibilityState', {value: 'hidden', configurable: true});"
                     "document.dispatchEvent(new Event('visibilitychange'));");
    EXPECT_TRUE(becomes(paused)) << "a hidden document";
    // Deleting the own property uncovers the real value; the event is needed because the page
    // learns of the change through it.
    driver().execute("delete document.visibilityState; document.dispatchEvent(new Event('visibilitychange'));");
    EXPECT_TRUE(becomes(running)) << "the document visible again";

    driver().execute("document.getElementById('navHelp').click();");
    ASSERT_TRUE(wait_until([&] { return driver().execute(kVisiblePages) == json({"helpPage"}); }, 30s));
    EXPECT_TRUE(wait_until(
        [&] {
            return driver().execute("return document.getElementById('activityArt').hasAttribute('data-paused');") ==
                   true;
        },
        30s))
        << "out of view on another page";
    driver().execute("document.getElementById('navUsage').click();");
    EXPECT_TRUE(becomes(running)) << "in view again";
}

// Where the Activity art puts its parts: its top at the window's, the butterfly 44 px wide, 10 px from the art's top at 14 % from
// its left (70 px down at 12 % from its right in a window up to 720 px wide), 4 px motes, the grain's
// 72 px tiles at 30 % in overlay, and the mask that fades the art out towards its bottom.
TEST_F(Pages, TheActivityArtPlacesItsButterflyMotesAndGrainAsDrawnForEachWidth)
{
    // The butterfly is displayed in the dark scheme alone, and an element that is not displayed
    // has an empty rectangle to measure.
    set_appearance(true);
    driver().execute("document.getElementById('navUsage').click();");
    // The page rises into place as it arrives: measured before the rise ends, the art sits a fraction low.
    ASSERT_TRUE(wait_until(
        [&] { return driver().execute(kVisiblePages) == json({"usagePage"}) && driver().execute(kSettled) == true; },
        30s));
    // Positions are taken with the animations switched off for a moment, since a bounding
    // rectangle includes the transform of the current frame. Everything is relative to the art's
    // own box and rounded to a tenth: a butterfly 140 px from the left of a 1000 px wide art gives
    // 14.
    const std::string place =
        "const art = document.getElementById('activityArt'); const a = art.getBoundingClientRect();"
        "const fly = art.querySelector('.activity-art-butterfly'); fly.style.animation = 'none';"
        "const f = fly.getBoundingClientRect(); fly.style.animation = '';"
        "const mote = art.querySelector('.activity-art-mote'); const m = mote.getBoundingClientRect();"
        "const grain = getComputedStyle(art.querySelector('.activity-art-grain'));"
        "const r = (v) => Math.round(v * 10) / 10;"
        "return {art: r(a.top), width: r(f.width), top: r(f.top - a.top), left: r((f.left - a.left) / a.width * 100),"
        " right: r((a.right - f.right) / a.width * 100), mote: [r(m.width), r(m.height)],"
        " grain: [grain.backgroundSize, grain.opacity, grain.mixBlendMode],"
        " mask: getComputedStyle(art).webkitMaskImage || getComputedStyle(art).maskImage,"
        " motes: [...art.querySelectorAll('.activity-art-mote')].filter((e) => getComputedStyle(e).display !== "
        "'none').length,"
        " places: new Set([...art.querySelectorAll('.activity-art-mote')].map((e) => { e.style.animation = 'none';"
        " const p = e.getBoundingClientRect(); e.style.animation = ''; return `${Math.round(p.left - a.left)},"
        "${Math.round(p.top - a.top)}`; })).size,"
        " low: [...art.querySelectorAll('.activity-art-mote')].filter((e) => { e.style.animation = 'none';"
        " const p = e.getBoundingClientRect(); e.style.animation = ''; return p.top - a.top > a.height / 3; "
        "}).length};";
    const auto wide = driver().execute(place);
    EXPECT_EQ(wide["art"], 0) << "the art reaches up to the window's top behind the toolbar, no further";
    EXPECT_EQ(wide["width"], 44) << wide.dump();
    EXPECT_EQ(wide["top"], 10) << wide.dump();
    EXPECT_EQ(wide["left"], 14) << wide.dump();
    EXPECT_EQ(wide["mote"], json({4, 4}));
    EXPECT_EQ(wide["grain"], json({"72px 72px", "0.3", "overlay"}));
    EXPECT_EQ(wide["motes"], 8);
    // The script gathers the rounded positions in a set, so two motes on the same spot would bring
    // the count below 8.
    EXPECT_EQ(wide["places"], 8) << "each mote has a place of its own";
    // Counts the motes whose resting top lies more than a third of the art's height below its top
    // edge.
    EXPECT_EQ(wide["low"], 8) << "every mote rises from the lower part of the art";
    const auto mask = wide["mask"].get<std::string>();
    // 81.1 % may come back as the nearest float.
    for (const auto* stop : {"0) 58%", "0.4) 81.", "0) calc(100% - 4px)"})
        EXPECT_NE(mask.find(stop), std::string::npos) << stop << " in " << mask;
    // The number starts right after "0.4) ", which is five characters long, and stod stops at the
    // percent sign. The tolerance accepts 81.1 as well as the decimals of its nearest float.
    EXPECT_NEAR(std::stod(mask.substr(mask.find("0.4) ") + 5)), 81.1, 1e-4) << mask;

    // The window's size is kept so that it can be restored at the end; the other tests in this
    // session measure and photograph the same window.
    const auto before = driver().command("GET", "/window/rect");
    driver().command("POST", "/window/rect", {{"width", 700}, {"height", before["height"]}});
    // The resize takes effect in the page after the command has answered, and the narrow rules
    // apply from an innerWidth of 720 down. Measuring earlier would give the wide layout again.
    ASSERT_TRUE(wait_until([&] { return driver().execute("return innerWidth <= 720;") == true; }, 30s))
        << driver().execute("return innerWidth;");
    const auto narrow = driver().execute(place);
    EXPECT_EQ(narrow["width"], 44) << narrow.dump();
    EXPECT_EQ(narrow["top"], 70) << narrow.dump();
    EXPECT_EQ(narrow["right"], 12) << narrow.dump();
    // Counted by their computed display, so four of the eight are taken out altogether. The
    // "places" and "low" figures are not compared here, because undisplayed motes have empty
    // rectangles.
    EXPECT_EQ(narrow["motes"], 4) << "every other mote rests at this width";
    driver().command("POST", "/window/rect", {{"width", before["width"]}, {"height", before["height"]}});
    set_appearance(false);
}

// The texts over the art stand out from what is drawn behind them in both schemes (WCAG's 4.5 to 1
// for small text, 3 to 1 for the large headline): the Activity header's headline and sentence, and on
// every other page the toolbar's chosen and other tabs, the account chip and its avatar.
TEST_F(Pages, TheTextsOverTheArtAreReadableInBothSchemes)
{
    ASSERT_TRUE(
        wait_until([&] { return driver().execute("return document.fonts.status === 'loaded';") == true; }, 30s));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        set_appearance(dark);
        driver().execute("document.getElementById('navUsage').click();");
        // The contrast depends on what is drawn behind the text, so the page must be the only one
        // shown, at rest, and its scene loaded. A measurement during the fade would compare
        // half-transparent colours.
        ASSERT_TRUE(wait_until(
            [&] {
                return driver().execute(kVisiblePages) == json({"usagePage"}) && driver().execute(kSettled) == true &&
                       driver().execute("const img = document.querySelector('.activity-art-scene img');"
                                        "return img.complete && img.naturalWidth > 0;") == true;
            },
            30s));
        // Pairs of a selector and the lowest contrast ratio accepted for it. The two parts of the
        // headline count as large text and need 3 to 1; the others need 4.5 to 1.
        expect_readable(driver(), {{"#timeSavedValue", 3.0},
                                   {".activity-saved-word", 3.0},
                                   {"#usageTimeSavedLabel", 4.5},
                                   {"#typingBasisText", 4.5},
                                   {"#typingTestOpenButton", 4.5},
                                   {"#navUsage", 4.5},
                                   {"#navTranscription", 4.5},
                                   {"#headerUserEmail", 4.5}});

        driver().execute("document.getElementById('navHelp').click();");
        // The tab's text eases from one colour to the other when the page changes; its final white
        // is awaited so that the ratio is not taken from a shade in between.
        ASSERT_TRUE(wait_until(
            [&] {
                return driver().execute(kVisiblePages) == json({"helpPage"}) && driver().execute(kSettled) == true &&
                       driver().execute("return getComputedStyle(document.getElementById('navHelp')).color;") ==
                           "rgb(255, 255, 255)";
            },
            30s));
        expect_readable(driver(),
                        {{"#navHelp", 4.5}, {"#navUsage", 4.5}, {"#headerUserEmail", 4.5}, {"#headerUserAvatar", 4.5}});
    }
    set_appearance(false);
    driver().execute("document.getElementById('navUsage').click();");
}

// The main sheet's cascade: the stage, share and typing-test rules stand outside every layer; its named
// animations, the scrollbar size, the display titles and the switch's glyph are there.
TEST_F(Pages, TheMainStyleSheetKeepsItsLayersNamesAndDisplayFaces)
{
    // Walks the parsed rules rather than the text of the file. The "layered" flag is handed down,
    // so a rule nested in a media query inside a layer still counts as layered. Rules outside the
    // layers win over layered ones in the cascade, so a rule moving across that border changes
    // what the page looks like.
    const auto sheet = driver().execute(R"js(
        const sheet = [...document.styleSheets].find((s) => (s.href || '').includes('modern-styles.css'));
        const outside = [];
        const names = new Set();
        const walk = (rules, layered) => {
          for (const rule of rules) {
            if (rule instanceof CSSKeyframesRule) names.add(rule.name);
            if (rule instanceof CSSStyleRule && !layered) outside.push(rule.selectorText);
            if (rule.cssRules) walk(rule.cssRules, layered || rule instanceof CSSLayerBlockRule);
          }
        };
        walk(sheet.cssRules, false);
        return {outside, names: [...names]};
    )js");
    // A substring search, so ".share-" stands for the whole family of selectors that contain it,
    // and one match is enough. It cannot tell whether other rules of the family sit inside a
    // layer.
    const auto outside_has = [&](const std::string& part) {
        for (const auto& selector : sheet["outside"])
            if (selector.get<std::string>().find(part) != std::string::npos)
                return true;
        return false;
    };
    for (const auto* part : {".fr-gate", ".share-", ".typing-test-"})
        EXPECT_TRUE(outside_has(part)) << part << " is outside every layer";
    // The counterpart of the checks above: without it, a sheet whose layers had vanished
    // altogether would pass them all.
    EXPECT_FALSE(outside_has(".toolbar-tab")) << "the components stay in their layer";
    std::vector<std::string> names = sheet["names"];
    for (const auto* name : {"fr-key-press", "fr-rise", "fr-fade", "fr-check-in", "fr-spin", "history-swap",
                             "ch-bar-rise", "ch-line-draw", "ch-land", "art-mote", "art-drift"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;

    EXPECT_EQ(driver().execute("return getComputedStyle(document.documentElement).getPropertyValue('--scrollbar-size')"
                               ".trim();"),
              "11px");
    // Gives the first family of the font list without its quotes, the size and the weight.
    // Computed fonts can be read on elements that are not displayed, so the screens that hold
    // these titles need not be opened.
    const auto face = [&](const std::string& css) {
        return driver().execute("const e = document.querySelector(arguments[0]); const s = getComputedStyle(e);"
                                "return [s.fontFamily.split(',')[0].replaceAll('\"', ''), s.fontSize, s.fontWeight];",
                                {css});
    };
    EXPECT_EQ(face(".fr-title"), json({"Source Serif 4", "40px", "400"}));
    EXPECT_EQ(face(".whats-new-headline"), json({"Source Serif 4", "27px", "400"}));
    EXPECT_EQ(face(".signin-title"), json({"Source Serif 4", "42px", "400"}));

    // A switch that is on shows its three-bar glyph on the knob.
    EXPECT_EQ(
        driver().execute("const box = document.createElement('span'); box.className = 'toggle-wrapper';"
                         "const input = document.createElement('input'); input.className = 'toggle-input';"
                         "input.type = 'checkbox'; input.checked = true;"
                         "const track = document.createElement('label'); track.className = 'toggle-switch';"
                         "box.append(input, track); document.body.append(box);"
                         "const glyph = getComputedStyle(track, '::before');"
                         "const seen = [glyph.opacity, glyph.backgroundImage.split('linear-gradient').length - 1];"
                         "box.remove(); return seen;"),
        json({"1", 3}));
}

TEST_F(Pages, TheMainWindowFrameIsCapturedAsAPicture)
{
    ASSERT_TRUE(
        wait_until([&] { return driver().execute("return document.fonts.status === 'loaded';") == true; }, 30s));
    driver().execute("document.getElementById('navHelp').click();");
    ASSERT_TRUE(wait_until(
        [&] {
            // Unlike kSettled, this counts infinite animations too. The tick must therefore be
            // added after the wait; added before, it would keep the count above zero until the
            // time ran out.
            return driver().execute(kVisiblePages) == json({"helpPage"}) &&
                   driver().execute(
                       "return document.getAnimations().filter((a) => a.playState === 'running').length;") == 0;
        },
        30s));
    // A still page paints no new frame, and the driver's picture waits for one.
    driver().execute("const tick = document.createElement('div'); tick.id = 'frameTick';"
                     "Object.assign(tick.style, {position: 'fixed', width: '1px', height: '1px', opacity: '0.01',"
                     " animation: 'spin 1s linear infinite'}); document.body.append(tick);");
    const std::filesystem::path png = OV_FRAME_PNG;
    driver().screenshot(png);
    EXPECT_EQ(read_file(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Takes the tick away with the rest of the page's state.
    reload_main_page();
}

// The motion helpers, loaded into the page as window.__orvaneMotion, with a
// label to move in the visible page.
class Motion : public Pages {
protected:
    void SetUp() override
    {
        Pages::SetUp();
        // GTEST_SKIP in the base class returns from the base's SetUp only. Without this check the
        // code below would go on and dereference a null driver.
        if (IsSkipped())
            return;
        // The script runs as a function's body, so what the probe file declares is local to this
        // one call. Storing it on window is what makes the helpers reachable from later scripts.
        driver().execute(read_file(OV_MOTION_PROBE) +
                         "\nwindow.__orvaneMotion = __orvaneMotion;"
                         "const label = document.createElement('span'); label.id = 'motionLabel';"
                         "label.textContent = 'Ready'; document.getElementById('usagePage').append(label);");
    }
    void TearDown() override
    {
        // Removes the label, the nodes that tests append and a patched matchMedia. A skipped test
        // has no driver to reload with.
        if (!IsSkipped())
            reload_main_page();
    }
    // Puts the helpers and the label in front of the script as "m" and "label". Each call is a
    // function of its own, so its constants are gone afterwards; what a later call needs has to
    // sit on window or in the document.
    json run(const std::string& script)
    {
        return driver().execute("const m = window.__orvaneMotion;"
                                "const label = document.getElementById('motionLabel');" +
                                script);
    }
};

TEST_F(Motion, ALabelRollsItsChangedWordsAndQuickChangesEndOnTheLastTextWithNoBoxLeft)
{
    run("m.rollText(label, 'Listening');");
    // Read while the roll is under way: the old text is still there in the item marked as leaving,
    // next to the units of the new one.
    EXPECT_EQ(run("return [label.querySelector('.rl-item[data-out]').textContent,"
                  " [...label.querySelectorAll('.rl-unit')].map((u) => u.textContent)];"),
              json::array({"Ready", json::array({"Listening"})}));
    // All three changes are made in one script, so the later ones begin before the earlier rolls
    // can finish. The last of them leads back to the text the label started with.
    run("m.rollText(label, 'Polishing your text'); m.rollText(label, 'Pasting your text'); m.rollText(label, "
        "'Ready');");
    // A finished roll leaves bare text, so an element still inside the label would be a box that
    // was not cleaned up.
    EXPECT_TRUE(wait_until([&] { return run("return label.children.length;") == 0; }, 30s));
    EXPECT_EQ(run("return label.textContent;"), "Ready");

    // The two texts share the "1" at the start and " takes" at the end. Those stay as plain text
    // nodes around the one rolling unit, which holds the "3".
    run("label.textContent = '12 takes'; m.rollText(label, '13 takes');");
    EXPECT_EQ(
        run("return [label.firstChild.textContent, [...label.querySelectorAll('.rl-unit')].map((u) => u.textContent),"
            " label.lastChild.textContent];"),
        json::array({"1", json::array({"3"}), " takes"}))
        << "only the figure rolls";
}

TEST_F(Motion, ANumberRollsItsDigitsAndKeepsItsPlainTextForScreenReaders)
{
    // The formatter goes on window because the last roll of this test uses it from another script.
    // The first call gives the label a number to start from, and the second makes it roll from one
    // digit to two.
    run("window.format = (n) => n.toLocaleString('en-US'); m.rollNumber(label, 9, format); m.rollNumber(label, 10, "
        "format);");
    EXPECT_EQ(run("return [label.querySelector('.sr-only').textContent,"
                  " [...label.querySelectorAll('.cd-strip')].map((s) => s.dataset.col)];"),
              json::array({"10", json::array({"1", "0"})}));
    EXPECT_EQ(run("return label.querySelector('.count').getAttribute('aria-hidden');"), "true");
    // After the roll every strip rests in the middle decade again.
    EXPECT_TRUE(wait_until(
        [&] {
            // A strip holds the digits three times over, and a digit d rests in the middle run at
            // 10 + d lines down: the 1 of "10" at -11em and its 0 at -10em. That leaves a full run
            // of digits on either side for the next roll.
            return run("return [...label.querySelectorAll('.cd-strip')].map((s) => s.style.transform);") ==
                   json::array({"translateY(-11em)", "translateY(-10em)"});
        },
        30s))
        << run("return [...label.querySelectorAll('.cd-strip')].map((s) => s.style.transform);");
    run("m.rollNumber(label, 1234, format);");
    // A strip's text is its 30 digits, so replacing runs of 30 with one letter leaves a letter per
    // digit of 1,234 and shows that the comma is not a strip.
    EXPECT_EQ(run("return label.querySelector('.count').textContent.replace(/[0-9]{30}/g, 'D');"), "D,DDD");
}

TEST_F(Motion, WithReducedMotionEveryHelperChangesTheContentAtOnce)
{
    // Queries that mention "reduce" get a match and the rest go to the real function, which is
    // bound to window because it cannot be called detached from it. The patch lasts until TearDown
    // reloads the page.
    run("const real = window.matchMedia.bind(window);"
        "window.matchMedia = (query) => query.includes('reduce') ? {matches: true} : real(query);");
    run("m.rollText(label, 'Listening');");
    // Asked for without a wait, as are the checks below: with reduced motion the content must be
    // final as soon as the helper returns.
    EXPECT_EQ(run("return [label.children.length, label.textContent];"), json::array({0, "Listening"}));
    // Two calls, because the first sets the number and the second is the change that would
    // otherwise roll.
    run("m.rollNumber(label, 5, String); m.rollNumber(label, 6, String);");
    EXPECT_EQ(run("return label.querySelector('.cd-strip').style.transition;"), "");
    run("const block = document.createElement('div'); block.id = 'block'; block.textContent = 'old';"
        "document.getElementById('usagePage').append(block);"
        "m.swapBlock(block, [document.createTextNode('new text')]);");
    // The block has its new text with neither the mark of a running swap nor a fixed inline height
    // left on it.
    EXPECT_EQ(run("const b = document.getElementById('block');"
                  "return [b.textContent, b.hasAttribute('data-swapping'), b.style.height];"),
              json::array({"new text", false, ""}));
}

TEST_F(Motion, AHeightChangeGlidesUnlessItIsBelowAPixel)
{
    // The padding makes the box grow from 20 to about 20.4 px. A change that small takes effect
    // directly, so no inline height is set.
    run("const box = document.createElement('div'); box.id = 'box'; box.style.lineHeight = '20px'; box.textContent = "
        "'one';"
        "document.getElementById('usagePage').append(box);"
        "m.animateHeight(box, () => { box.style.paddingTop = '0.4px'; });");
    EXPECT_EQ(run("return document.getElementById('box').style.height;"), "");
    // The break and the second word add another 20 px line, so the box goes from about 20.4 to
    // 40.4 px, which rounds to the expected 40. Overflow is hidden while it glides, so that the
    // new line does not show outside the growing box.
    run("const box = document.getElementById('box'); m.animateHeight(box, () => "
        "box.append(document.createElement('br'), 'two'));");
    // The new height of two 20 px lines, laid out in 1/64 px steps.
    EXPECT_EQ(run("const box = document.getElementById('box');"
                  "return [Math.round(parseFloat(box.style.height)), box.style.overflow];"),
              json::array({40, "hidden"}));
    // The inline height must go once the glide ends, or the box would keep that height when its
    // content changes later.
    EXPECT_TRUE(wait_until([&] { return run("return document.getElementById('box').style.height;") == ""; }, 30s));
}

TEST_F(Motion, AScrollContainerMarksTheEdgesThatHideContent)
{
    // Twenty paragraphs in a box 100 px high overflow it by far, so there is hidden content below
    // from the start and room to scroll to a place in the middle.
    run("const list = document.createElement('div'); list.id = 'list';"
        "Object.assign(list.style, {height: '100px', overflowY: 'auto'});"
        "for (let i = 0; i < 20; i++) list.append(Object.assign(document.createElement('p'), {textContent: 'row ' + "
        "i}));"
        "document.getElementById('usagePage').append(list); m.markScrollEdges(list);");
    const char* edges = "const list = document.getElementById('list');"
                        "return [list.hasAttribute('data-scroll-edges'), list.hasAttribute('data-edge-top'),"
                        " list.hasAttribute('data-edge-bottom')];";
    // Read straight away: the edges are marked when the helper is called, before any scrolling,
    // and at the top only the lower one hides content.
    EXPECT_EQ(run(edges), json::array({true, false, true}));
    run("document.getElementById('list').scrollTop = 40;");
    // Waited for because browsers send scroll events after the script that moved the list has
    // finished.
    EXPECT_TRUE(wait_until([&] { return run(edges) == json::array({true, true, true}); }, 30s)) << run(edges);
    // scrollHeight is more than the list can scroll; the browser limits it to the largest offset,
    // which puts the list exactly at its end.
    run("const list = document.getElementById('list'); list.scrollTop = list.scrollHeight;");
    EXPECT_TRUE(wait_until([&] { return run(edges) == json::array({true, true, false}); }, 30s)) << run(edges);
}

} // namespace
} // namespace ov::test
