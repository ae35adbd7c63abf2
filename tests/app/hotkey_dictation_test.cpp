// The whole road from the global hotkey to text on X11: the real program on
// the rig, its hotkey pressed through XTEST, speech in the virtual microphone,
// and the stand-in's transcript typed into the recorder client. Beside it, the
// Settings page's hotkeys captured, refused and saved against the same service.

#include "support/hotkey_dictation.hpp"

#include "../hotkey/portal/stub_portal.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ov::app {
namespace {

using namespace std::chrono_literals;
using ov::test::wait_until;

constexpr xcb_keycode_t kXShift = 50;
constexpr xcb_keycode_t kXAlt = 64;
constexpr xcb_keycode_t kXJ = 44;
constexpr xcb_keycode_t kXK = 45;
constexpr xcb_keycode_t kXF8 = 74;
constexpr xcb_keycode_t kXF9 = 75;

// Typed with the space that separates it from what follows.
const std::string kTranscript = "The quick brown fox jumps over the lazy dog. ";

class HotkeyDictation : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        session.emplace(ORVANE_EXECUTABLE);
        const auto missing = session->ready();
        ASSERT_EQ(missing, "") << session->log();
    }

    // The recorder's key events once a "1" tapped after the case has reached it.
    std::vector<std::string> settled(ov::test::KeyRecorder& into)
    {
        session->key(ov::test::kXOne, true);
        session->key(ov::test::kXOne, false);
        std::vector<std::string> events;
        EXPECT_TRUE(wait_until([&] {
            events = into.key_events();
            return !events.empty() && events.back() == "release 1";
        })) << testing::PrintToString(events);
        return events;
    }

    // The recorder's key events once the paste's Control+V has been let go.
    static std::vector<std::string> pasted(ov::test::KeyRecorder& into)
    {
        std::vector<std::string> events;
        EXPECT_TRUE(wait_until([&] {
            events = into.key_events();
            return std::ranges::count(events, "release v") == 1 && events.back() == "release Control_L";
        })) << testing::PrintToString(events);
        return events;
    }

    // Opens the Settings page and clicks a hotkey's display; true once it reads `capturing`.
    bool begin_capture(const std::string& display, const std::string& capturing)
    {
        session->run("document.getElementById('navSettings').click();");
        session->run("document.getElementById('" + display + "').click();");
        return wait_until([&] { return text_of(display) == capturing; }, 30s);
    }
    // The text of an element of the main page.
    std::string text_of(const std::string& id)
    {
        return session->text("return document.getElementById('" + id + "').textContent;");
    }
    // The key caps a hotkey display draws, joined as its label reads.
    std::string keys(const std::string& id)
    {
        return session->text("return Array.from(document.querySelectorAll('#" + id +
                             " kbd')).map((key) => key.textContent).join(' + ');");
    }
    // From now on every state the ready strip takes is noted.
    void watch_strip()
    {
        session->run("window.__stripStates = []; const strip = document.getElementById('readyStrip');"
                     "new MutationObserver(() => window.__stripStates.push(strip.dataset.state))"
                     ".observe(strip, {attributes: true, attributeFilter: ['data-state']});");
    }
    // The states noted since `watch_strip`, joined by spaces.
    std::string strip_states() { return session->text("return window.__stripStates.join(' ');"); }

    std::optional<ov::test::HotkeyDictation> session;
};

// Another X client's grab of a combination on the root window, held while its connection lives.
class ForeignGrab {
public:
    ForeignGrab(const std::string& display, xcb_keycode_t key, std::uint16_t modifiers)
        : connection_(xcb_connect(display.c_str(), nullptr))
    {
        if (xcb_connection_has_error(connection_.get()))
            throw std::runtime_error("no X connection for the foreign grab");
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data->root;
        const auto cookie =
            xcb_grab_key_checked(connection_.get(), 1, root, modifiers, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (ov::Owned<xcb_generic_error_t, std::free> error(xcb_request_check(connection_.get(), cookie)); error)
            throw std::runtime_error("the foreign grab was refused");
    }

private:
    ov::Owned<xcb_connection_t, xcb_disconnect> connection_;
};

TEST_F(HotkeyDictation, HoldingTheHotkeyRecordsAndTheTextIsTypedWhileTheCombinationNeverReachesTheFocusedClient)
{
    ASSERT_TRUE(session->set_toggle(false)) << session->log();
    auto into = session->recorder();
    session->press_hotkey();
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    ASSERT_TRUE(session->speak());
    session->release_hotkey();
    EXPECT_EQ(into.wait_for_text(kTranscript, 60s), kTranscript) << session->log();
    const auto events = pasted(into);
    EXPECT_EQ(std::ranges::count(events, "press space"), 0) << testing::PrintToString(events);
}

TEST_F(HotkeyDictation, InToggleModeOneTapStartsAndTheNextStopsAndTheTextIsTyped)
{
    auto into = session->recorder();
    session->press_hotkey();
    session->release_hotkey();
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    ASSERT_TRUE(session->speak());
    EXPECT_EQ(session->strip(), "recording");
    session->press_hotkey();
    session->release_hotkey();
    EXPECT_EQ(into.wait_for_text(kTranscript, 60s), kTranscript) << session->log();
    const auto events = pasted(into);
    EXPECT_EQ(std::ranges::count(events, "press space"), 0) << testing::PrintToString(events);
}

TEST_F(HotkeyDictation, AQuickTapInHoldModeDiscardsTheTake)
{
    ASSERT_TRUE(session->set_toggle(false)) << session->log();
    auto into = session->recorder();
    session->press_hotkey();
    session->release_hotkey();
    ASSERT_TRUE(wait_until([&] { return session->log_has("lone quick tap; discarding the recording (hold)"); }, 30s))
        << session->log();
    ASSERT_TRUE(wait_until([&] { return session->strip() == "ready"; }, 30s)) << session->log();
    const auto events = settled(into);
    EXPECT_EQ(into.text(), "1") << testing::PrintToString(events);
}

TEST_F(HotkeyDictation, AHotkeyCapturedOnTheSettingsPageIsSavedGrabbedAndThenStartsATake)
{
    ASSERT_TRUE(begin_capture("hotkeyDisplay", "Press a key or mouse button…"));
    // Control+Shift+K, pressed on the desktop's keyboard while the page captures.
    session->chord({ov::test::kXControl, kXShift, kXK});
    ASSERT_TRUE(wait_until([&] { return text_of("hotkeyMessage") == "Hotkey updated"; }, 30s))
        << text_of("hotkeyMessage");
    EXPECT_TRUE(wait_until([&] { return keys("hotkeyDisplay") == "Ctrl + Shift + K"; }, 30s)) << keys("hotkeyDisplay");

    std::string hotkey;
    EXPECT_TRUE(
        wait_until([&] { return (hotkey = session->stored("hotkey")).find("Shift+K") != std::string::npos; }, 30s))
        << hotkey;
    ASSERT_TRUE(
        wait_until([&] { return session->log_has("Recording hotkey set: " + hotkey + " (toggle, exclusive)"); }, 30s))
        << session->log();

    // The new combination now starts a take; the old one no longer does.
    auto into = session->recorder();
    session->press_hotkey();
    session->release_hotkey();
    session->chord({ov::test::kXControl, kXShift, kXK});
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    const auto events = settled(into);
    EXPECT_EQ(std::ranges::count(events, "press space"), 1) << testing::PrintToString(events);
    EXPECT_EQ(std::ranges::count(events, "press k"), 0) << testing::PrintToString(events);
    EXPECT_EQ(std::ranges::count(events, "press K"), 0) << testing::PrintToString(events);
}

TEST_F(HotkeyDictation, ACaptureWithNoKeyPressedTimesOutShowsWhyAndTheStoredHotkeyAndSavesNothing)
{
    const auto before = session->stored("hotkey");
    ASSERT_TRUE(begin_capture("hotkeyDisplay", "Press a key or mouse button…"));
    // The service's capture window is ten seconds.
    ASSERT_TRUE(wait_until([&] { return text_of("hotkeyMessage") == "Timed out. Click to try again."; }, 30s))
        << text_of("hotkeyMessage");
    EXPECT_EQ(session->text("return document.getElementById('hotkeyMessage').className;"), "hotkey-message show error");
    EXPECT_EQ(keys("hotkeyDisplay"), "Ctrl + Space");
    EXPECT_EQ(session->stored("hotkey"), before);

    // The capture has let go of the keys: the stored hotkey starts a take again.
    session->press_hotkey();
    session->release_hotkey();
    EXPECT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
}

TEST_F(HotkeyDictation, ACombinationAlreadyInUseIsRefusedWithWhyAndTheStoredHotkeyStays)
{
    // Control+Alt+J, held by another X client before the capture.
    const ForeignGrab taken(session->rig().display().display(), kXJ, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    struct Case {
        std::string display;
        std::string capturing;
        std::vector<xcb_keycode_t> chord;
        std::string row; // the message element under the display
        std::string message;
        std::string key;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"hotkeyDisplay",
         "Press a key or mouse button…",
         {kXF8},
         "hotkeyMessage",
         "This hotkey is already used for repaste hotkey.",
         "hotkey",
         "Ctrl + Space"},
        {"repasteHotkeyDisplay",
         "Press your keys…",
         {ov::test::kXControl, ov::test::kXSpace},
         "repasteHotkeyMessage",
         "This hotkey is already used for recording hotkey.",
         "repasteTranscriptionHotkey",
         "F8"},
        {"repasteHotkeyDisplay",
         "Press your keys…",
         {ov::test::kXControl, kXAlt, kXJ},
         "repasteHotkeyMessage",
         "Hotkey unavailable: Hotkey must be claimable as a global hotkey.",
         "repasteTranscriptionHotkey",
         "F8"},
    };
    watch_strip();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto before = session->stored(c.key);
        ASSERT_TRUE(begin_capture(c.display, c.capturing));
        session->chord(c.chord);
        ASSERT_TRUE(wait_until([&] { return text_of(c.row) == c.message; }, 30s)) << text_of(c.row);
        // The capture ends a while after the refusal, showing the stored hotkey again.
        EXPECT_TRUE(wait_until([&] { return keys(c.display) == c.shown; }, 30s)) << keys(c.display);
        EXPECT_EQ(session->stored(c.key), before);
    }
    // A combination pressed for a capture is the capture's alone, even one that is grabbed.
    EXPECT_EQ(strip_states(), "") << session->log();
}

TEST_F(HotkeyDictation, ADictationHotkeyAnotherClientHasGrabbedIsSavedListenOnlyAndTheClashIsShown)
{
    const ForeignGrab taken(session->rig().display().display(), kXJ, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    session->run("window.__hotkeyMessages = []; const row = document.getElementById('hotkeyMessage');"
                 "new MutationObserver(() => window.__hotkeyMessages.push(row.textContent))"
                 ".observe(row, {childList: true, characterData: true, subtree: true});");
    ASSERT_TRUE(begin_capture("hotkeyDisplay", "Press a key or mouse button…"));
    session->chord({ov::test::kXControl, kXAlt, kXJ});
    ASSERT_TRUE(wait_until(
        [&] { return session->log_has("Recording hotkey set: CommandOrControl+Alt+J (toggle, listen-only)"); }, 30s))
        << session->log();
    EXPECT_TRUE(session->log_has("Hotkey CommandOrControl+Alt+J is also used by another app")) << session->log();
    EXPECT_TRUE(wait_until([&] { return session->stored("hotkey") == "CommandOrControl+Alt+J"; }, 30s));
    EXPECT_TRUE(wait_until([&] { return keys("hotkeyDisplay") == "Ctrl + Alt + J"; }, 30s)) << keys("hotkeyDisplay");

    const std::string clash =
        "Another app also uses Ctrl + Alt + J, so it may do two things at once. Pick another hotkey.";
    EXPECT_TRUE(wait_until(
        [&] {
            return session->text("return window.__hotkeyMessages.includes(" + nlohmann::json(clash).dump() +
                                 ") ? 'shown' : '';") == "shown";
        },
        30s))
        << session->text("return window.__hotkeyMessages.join(' | ');");
    // The one-time notice went out for this hotkey and kind.
    EXPECT_TRUE(wait_until(
        [&] {
            return session->text("return localStorage.getItem('orvaneShownHotkeyClash');") ==
                   "CommandOrControl+Alt+J|other-app";
        },
        30s));

    // Listen-only, it still starts a take.
    session->chord({ov::test::kXControl, kXAlt, kXJ});
    EXPECT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
}

TEST_F(HotkeyDictation, TheCancelHotkeyCapturedOnTheSettingsPageIsSavedAndCancelsATake)
{
    ASSERT_TRUE(begin_capture("cancelHotkeyDisplay", "Press your keys…"));
    session->chord({kXF9});
    ASSERT_TRUE(wait_until([&] { return text_of("cancelHotkeyMessage") == "Cancel hotkey updated"; }, 30s))
        << text_of("cancelHotkeyMessage");
    EXPECT_EQ(keys("cancelHotkeyDisplay"), "F9");
    EXPECT_TRUE(wait_until([&] { return session->stored("cancelTranscriptionHotkey") == "F9"; }, 30s));

    session->press_hotkey();
    session->release_hotkey();
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    session->chord({kXF9});
    EXPECT_TRUE(
        wait_until([&] { return session->log_has("Recording cancelled by the cancel hotkey during recording"); }, 30s))
        << session->log();
    EXPECT_TRUE(wait_until([&] { return session->strip() == "ready"; }, 30s)) << session->strip();
}

// The GlobalShortcuts portal as the backend (a stand-in of it on the rig's
// bus): the desktop delivers only the shortcuts it binds, so there is no cancel hotkey.
class HotkeyDictationOnThePortal : public HotkeyDictation {
protected:
    void SetUp() override
    {
        if (!ov::test::find_program("WebKitWebDriver"))
            GTEST_SKIP() << "WebKitWebDriver is not installed";
        session.emplace(
            ORVANE_EXECUTABLE,
            ov::test::HotkeyDictationStart{
                .environment = {{"OV_HOTKEY_BACKEND", "portal"}},
                .before = [this](ov::test::DesktopRig& rig) { portal.emplace(rig.session_bus().address()); },
            });
        const auto missing = session->signed_in();
        ASSERT_EQ(missing, "") << session->log();
        ASSERT_TRUE(
            wait_until([&] { return session->log_has("Hotkey monitoring started (Wayland desktop shortcuts)"); }, 30s))
            << session->log();
    }
    void TearDown() override { session.reset(); }

    std::optional<ov::hotkey::portal::test::StubPortal> portal;
};

TEST_F(HotkeyDictationOnThePortal, TheCancelRowSaysTheCancelHotkeyIsUnavailableAndStartsNoCapture)
{
    session->run("document.getElementById('navSettings').click();");
    ASSERT_TRUE(wait_until([&] { return text_of("cancelHotkeyDisplay") == "Unavailable"; }, 30s))
        << text_of("cancelHotkeyDisplay");
    EXPECT_EQ(text_of("cancelHotkeyMessage"), "To cancel, hover over the recording indicator and click its X.");
    EXPECT_EQ(session->text("return document.getElementById('cancelHotkeyDisplay').className;"),
              "hotkey-display is-empty is-unavailable");
    EXPECT_EQ(session->text("return document.getElementById('removeCancelHotkeyBtn').classList.contains('hidden') "
                            "? 'hidden' : 'shown';"),
              "hidden");
    // A click starts no capture: the row reads the same right after it.
    EXPECT_EQ(session->text("const row = document.getElementById('cancelHotkeyDisplay'); row.click(); "
                            "return row.textContent;"),
              "Unavailable");
}

} // namespace
} // namespace ov::app
