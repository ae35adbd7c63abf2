// The whole road from the global hotkey to text on X11: the real program on
// the rig, its hotkey pressed through XTEST, speech in the virtual microphone,
// and the stand-in's transcript typed into the recorder client.

#include "support/hotkey_dictation.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace orvane::app
