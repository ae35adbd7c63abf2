/*
 * Covers the end of a capture and the report written about silent ones, on a test desktop with its
 * own audio. The fixture wires a CaptureState to a host slot, and the tests open the microphone
 * through it, then read the report or stop the take.
 */
#include "audio/capture_state.hpp"
#include "audio/silent_report.hpp"

#include "support/desktop_rig.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace ov::audio {
namespace {

class RigCapture : public ::testing::Test {
protected:
    // The order matters: env takes its variables from rig, and because members are destroyed in
    // reverse, state and slot go while that environment is still set.
    test::DesktopRig rig{{.audio = true}};
    test::ScopedEnv env{rig.environment()};
    std::shared_ptr<HostSlot> slot = std::make_shared<HostSlot>();
    CaptureState state{std::make_shared<CaptureShared>(nullptr)};

    void SetUp() override
    {
        state.host = [slot = slot] { return slot->host(); };
    }
};

TEST_F(RigCapture, TheSilentReportDescribesOurStreamAndItsSource)
{
    ASSERT_TRUE(open_microphone(std::nullopt, state));
    std::string report;
    // The report is polled because the stream may not be listed the moment the open returns.
    ASSERT_TRUE(test::wait_until([&] {
        report = system_silent_report();
        return report.find("stream #") != std::string::npos;
    })) << report;
    EXPECT_NE(report.find("default source virtual_mic"), std::string::npos) << report;
    EXPECT_NE(report.find("on source #"), std::string::npos) << report;
    EXPECT_NE(report.find(" virtual_mic ("), std::string::npos) << report;
    EXPECT_NE(report.find("; ALSA "), std::string::npos) << report;
    finish_capture(state, [] { return std::string(); });
}

TEST_F(RigCapture, WithoutOurStreamTheReportSaysSo)
{
    const auto report = system_silent_report();
    EXPECT_NE(report.find("no recording stream from Orvane"), std::string::npos) << report;
}

TEST_F(RigCapture, AStopAfterTheMicrophoneWasClosedGivesNoAudio)
{
    ASSERT_TRUE(open_microphone(std::nullopt, state));
    // The reset takes the stream away first, so the finish that follows has nothing to hand over
    // and no level statistics remain.
    reset_capture(state);
    EXPECT_FALSE(capture_stream_present(state));
    EXPECT_FALSE(finish_capture(state, [] { return std::string(); }));
    EXPECT_FALSE(ov::core::recording::capture_level_stats(*state.shared));
}

} // namespace
} // namespace ov::audio
