// The whole road from the global hotkey to text on X11: the real program on
// the rig, its hotkey pressed through XTEST, speech in the virtual microphone,
// and the stand-in's transcript typed into the recorder client.

#include "support/hotkey_dictation.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using ov::test::wait_until;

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

    std::optional<ov::test::HotkeyDictation> session;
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
    session->run("document.getElementById('navSettings').click();");
    const std::string display = "return document.getElementById('hotkeyDisplay').textContent;";
    session->run("document.getElementById('hotkeyDisplay').click();");
    ASSERT_TRUE(wait_until([&] { return session->run(display) == "Press a key or mouse button…"; }, 30s))
        << session->run(display);
    // Control+Shift+K, pressed on the desktop's keyboard while the page captures.
    constexpr xcb_keycode_t kShift = 50;
    constexpr xcb_keycode_t kK = 45;
    session->key(ov::test::kXControl, true);
    session->key(kShift, true);
    session->key(kK, true);
    session->key(kK, false);
    session->key(kShift, false);
    session->key(ov::test::kXControl, false);
    const std::string message = "return document.getElementById('hotkeyMessage').textContent;";
    ASSERT_TRUE(wait_until([&] { return session->run(message) == "Hotkey updated"; }, 30s)) << session->run(message);
    EXPECT_TRUE(wait_until([&] { return session->run(display) != "Press a key or mouse button…"; }, 30s));

    const auto stored = [&] {
        const auto config = nlohmann::json::parse(
            ov::test::read_file(session->rig().config_home() / "orvane" / "config.json"), nullptr, false);
        const auto* hotkey = config.is_object() && config.contains("user") && config["user"].contains("hotkey")
                                 ? &config["user"]["hotkey"]
                                 : nullptr;
        return hotkey && hotkey->is_string() ? hotkey->get<std::string>() : std::string();
    };
    std::string hotkey;
    EXPECT_TRUE(wait_until([&] { return (hotkey = stored()).find("Shift+K") != std::string::npos; }, 30s)) << hotkey;
    ASSERT_TRUE(
        wait_until([&] { return session->log_has("Recording hotkey set: " + hotkey + " (toggle, exclusive)"); }, 30s))
        << session->log();

    // The new combination now starts a take; the old one no longer does.
    auto into = session->recorder();
    session->press_hotkey();
    session->release_hotkey();
    session->key(ov::test::kXControl, true);
    session->key(kShift, true);
    session->key(kK, true);
    session->key(kK, false);
    session->key(kShift, false);
    session->key(ov::test::kXControl, false);
    ASSERT_TRUE(wait_until([&] { return session->strip() == "recording"; }, 30s)) << session->log();
    const auto events = settled(into);
    EXPECT_EQ(std::ranges::count(events, "press space"), 1) << testing::PrintToString(events);
    EXPECT_EQ(std::ranges::count(events, "press k"), 0) << testing::PrintToString(events);
    EXPECT_EQ(std::ranges::count(events, "press K"), 0) << testing::PrintToString(events);
}

} // namespace
} // namespace orvane::app
