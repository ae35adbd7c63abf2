#include "support/desktop_rig.hpp"
#include "support/speech.hpp"

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ov::test {
namespace {

struct SimpleFree {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

TEST(RigAudio, SpeakerAndMicrophoneAreTheDefaults)
{
    DesktopRig rig({.audio = true});
    auto info = rig.audio().pactl({"info"});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Default Sink: speaker"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Default Source: virtual_mic"), std::string::npos) << info.output;
}

TEST(RigAudio, SpeechPlayedIntoTheMicrophoneIsCapturedAndNotSilent)
{
    DesktopRig rig({.audio = true});
    const auto wav = rig.root() / "speech.wav";
    make_speech_wav("Hello from the test rig, this is a dictation check.", wav);
    ScopedEnv env(rig.environment());

    const pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
    int error = 0;
    std::unique_ptr<pa_simple, SimpleFree> capture(pa_simple_new(nullptr, "orvane-rig-test", PA_STREAM_RECORD,
                                                                 nullptr, "microphone check", &spec, nullptr,
                                                                 nullptr, &error));
    ASSERT_TRUE(capture) << pa_strerror(error);

    // Before anything plays, the microphone hears silence.
    std::vector<int16_t> chunk(1600); // 100 ms
    ASSERT_EQ(pa_simple_read(capture.get(), chunk.data(), chunk.size() * sizeof(int16_t), &error), 0)
        << pa_strerror(error);
    EXPECT_LT(rms(chunk), 50.0);

    auto player = rig.audio().play_into_microphone(wav);
    // The capture runs in real time while a loaded machine may take seconds to start the
    // player, so the reading goes on until the speech is heard or for 2 s after the player
    // ended, and never past 60 s of audio.
    double loudest = 0;
    int after_end = 0;
    for (int i = 0; i < 600 && loudest < 500.0 && after_end < 20; ++i) {
        ASSERT_EQ(pa_simple_read(capture.get(), chunk.data(), chunk.size() * sizeof(int16_t), &error), 0)
            << pa_strerror(error);
        loudest = std::max(loudest, rms(chunk));
        if (!player.running())
            ++after_end;
    }
    EXPECT_GT(loudest, 500.0) << "the virtual microphone stayed silent while speech played into it";
}

} // namespace
} // namespace ov::test
