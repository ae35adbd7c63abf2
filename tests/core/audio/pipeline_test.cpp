#include "core/audio/capture_shared.hpp"
#include "core/audio/pipeline.hpp"
#include "core/log/log.hpp"
#include "support/capture_recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ov::core::audio {
namespace {

PcmFrame speech_frame()
{
    PcmFrame f;
    for (int i = 0; i < 320; ++i)
        f.samples.push_back(static_cast<std::int16_t>(10'000 * std::sin(2 * std::numbers::pi * 440 * i / 16'000.0)));
    return f;
}

PcmFrame silent_frame()
{
    return PcmFrame{std::vector<std::int16_t>(320, 0)};
}

PcmFrame constant_frame(std::int16_t value, std::size_t n = 320)
{
    return PcmFrame{std::vector<std::int16_t>(n, value)};
}

struct Counts {
    int pause_started = 0, pause_ended = 0, keep_alives = 0, chunks = 0, levels = 0;
    std::size_t chunk_bytes = 0;
};

Counts count(const std::vector<PipelineEvent>& events)
{
    Counts c;
    for (auto& e : events) {
        if (auto* p = std::get_if<event::Pause>(&e))
            (p->started ? c.pause_started : c.pause_ended)++;
        else if (auto* ch = std::get_if<event::Chunk>(&e)) {
            ++c.chunks;
            c.chunk_bytes += ch->bytes.size();
        } else if (std::holds_alternative<event::KeepAlive>(e))
            ++c.keep_alives;
        else
            ++c.levels;
    }
    return c;
}

// A pipeline on a clock that advances 20 ms with every frame.
struct Driven {
    std::uint64_t now = 1'000'000;
    AudioPipeline pipeline{[this] { return now; }};

    Driven() { pipeline.set_active(true); }

    std::vector<PipelineEvent> feed(const PcmFrame& f, int sensitivity = 3)
    {
        now += 20;
        return pipeline.step(f, sensitivity);
    }
};

TEST(PauseSensitivity, LevelsMapToTheirFactorsAndAnythingElseToOne)
{
    const std::pair<int, double> cases[] = {{1, 0.625}, {2, 0.79}, {3, 1.0}, {4, 1.265}, {5, 1.6}, {0, 1.0}, {9, 1.0}};
    for (auto [level, factor] : cases)
        EXPECT_DOUBLE_EQ(sensitivity_factor(level), factor) << level;
}

TEST(PauseGate, SpeechIsReleasedAtOnce)
{
    Driven d;
    auto c = count(d.feed(speech_frame()));
    EXPECT_EQ(c.chunks, 1);
    EXPECT_EQ(c.chunk_bytes, 640u);
}

TEST(PauseGate, ThreeSecondsOfSilenceStartOnePauseWithAKeepAliveThenOneEveryTenSeconds)
{
    Driven d;
    d.feed(speech_frame());
    Counts total;
    int pause_frame = -1;
    for (int i = 1; i <= 1'200; ++i) {
        auto c = count(d.feed(silent_frame()));
        if (c.pause_started && pause_frame < 0) {
            pause_frame = i;
            EXPECT_EQ(c.keep_alives, 1) << "the first keep-alive follows the pause start at once";
        }
        total.pause_started += c.pause_started;
        total.keep_alives += c.keep_alives;
        total.chunks += c.chunks;
    }
    EXPECT_EQ(pause_frame, 150);   // the frame that makes the queue reach 3000 ms
    EXPECT_EQ(total.pause_started, 1);
    EXPECT_EQ(total.chunks, 0);
    // 1 050 frames of pause = 21 s: at its start, after 10 s and after 20 s.
    EXPECT_EQ(total.keep_alives, 3);
    EXPECT_TRUE(d.pipeline.paused());
    EXPECT_EQ(d.pipeline.queued_bytes(), 16'000u);
}

TEST(PauseGate, SpeechAfterAPauseReleasesThePrerollWithTheNewAudioAfterThePauseEnd)
{
    Driven d;
    for (int i = 0; i < 200; ++i)
        d.feed(silent_frame());
    ASSERT_TRUE(d.pipeline.paused());
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(count(d.feed(speech_frame())).chunks, 0) << i;
    auto events = d.feed(speech_frame());
    ASSERT_FALSE(events.empty());
    std::size_t first_chunk = 0;
    while (first_chunk < events.size() && !std::holds_alternative<event::Chunk>(events[first_chunk]))
        ++first_chunk;
    ASSERT_LT(first_chunk, events.size());
    ASSERT_GE(first_chunk, 1u);
    EXPECT_TRUE(std::holds_alternative<event::Pause>(events[first_chunk - 1]));
    auto c = count(events);
    EXPECT_EQ(c.pause_ended, 1);
    EXPECT_EQ(c.chunk_bytes, 16'000u + 10 * 640u);
    EXPECT_FALSE(d.pipeline.paused());
}

TEST(PauseGate, AShortBlipInsideAPauseIsReleasedWithoutEndingIt)
{
    Driven d;
    for (int i = 0; i < 200; ++i)
        d.feed(silent_frame());
    for (int i = 0; i < 3; ++i)
        d.feed(speech_frame());
    auto c = count(d.feed(silent_frame()));
    EXPECT_EQ(c.chunk_bytes, 16'000u + 4 * 640u);
    EXPECT_EQ(c.pause_ended, 0);
    EXPECT_TRUE(d.pipeline.paused());
}

TEST(PauseGate, MixedAudioIsForcedOutAfterSixSeconds)
{
    // Every fifth frame is speech-like noise that keeps the silent share below 85 %.
    Driven d;
    PcmFrame quiet = silent_frame();
    PcmFrame faint = constant_frame(0);
    for (std::size_t i = 0; i < faint.samples.size(); i += 2)
        faint.samples[i] = 200;   // peak above the quiet bound, below speech
    int released_at = -1;
    for (int i = 1; i <= 400 && released_at < 0; ++i)
        if (count(d.feed(i % 5 == 0 ? faint : quiet)).chunks > 0)
            released_at = i;
    // Frame 300 brings the queue to 6000 ms but is an uncertain one; the next
    // silent frame forces the release.
    EXPECT_EQ(released_at, 301);
}

TEST(PauseGate, SentAudioHoldsEveryReleasedChunk)
{
    Driven d;
    d.feed(speech_frame());
    d.feed(speech_frame());
    EXPECT_EQ(d.pipeline.sent_audio().size(), 1'280u);
}

TEST(LevelAccumulators, RunsOfThreeOrMoreNearFullScaleSamplesCountAsClipped)
{
    const std::pair<int, std::uint64_t> cases[] = {{2, 0}, {3, 3}, {5, 5}};
    for (auto [run, clipped] : cases) {
        Driven d;
        PcmFrame f = constant_frame(32'767, static_cast<std::size_t>(run));
        f.samples.push_back(10);
        d.feed(f);
        EXPECT_EQ(d.pipeline.levels().clipped, clipped) << run;
        EXPECT_EQ(d.pipeline.levels().samples, static_cast<std::uint64_t>(run + 1));
    }
}

TEST(DisplayLevel, AConstantHalfScaleWindowFollowsTheGainCurve)
{
    Driven d;
    auto first = count(d.feed(constant_frame(16'384)));
    auto second = count(d.feed(constant_frame(16'384)));
    EXPECT_EQ(first.levels + second.levels, 0);
    auto events = d.feed(constant_frame(16'384));   // sample 800 of the window
    ASSERT_FALSE(events.empty());
    auto* level = std::get_if<event::Level>(&events.front());
    ASSERT_NE(level, nullptr);
    const double gain = 1.0 + (0.7 - 1.0) * 0.6;   // target 0.02 clamps to 0.7, approached by 60 %
    EXPECT_NEAR(level->value, 1.0 - std::exp(-12.5 * gain * 2.0 * 0.5 * 1.0), 1e-12);
}

TEST(DisplayLevel, SilenceGivesZero)
{
    Driven d;
    for (int i = 0; i < 2; ++i)
        d.feed(silent_frame());
    auto events = d.feed(silent_frame());
    auto* level = std::get_if<event::Level>(&events.front());
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->value, 0.0);
}

TEST(AudioPipeline, AnInactivePipelineIgnoresFrames)
{
    AudioPipeline p([] { return 0; });
    EXPECT_TRUE(p.step(speech_frame(), 3).empty());
    EXPECT_TRUE(p.take_buffer().empty());
}

TEST(AudioPipeline, TheTakeBufferStopsBeforeTheFrameThatWouldPassItsLimitAndWarnsOnce)
{
    ov::log::Capture logs;
    Driven d;
    const std::size_t frames_fit = kTakeBufferLimit / 640;   // 104 857 frames, 384 bytes short
    const PcmFrame f = silent_frame();
    for (std::size_t i = 0; i < frames_fit + 2; ++i)
        d.pipeline.step(f, 3);
    EXPECT_EQ(d.pipeline.take_buffer().size(), frames_fit * 640);
    std::size_t warnings = 0;
    for (auto& r : logs.records())
        warnings += r.message.find("[E-AUD-12]") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

TEST(AudioPipeline, ResetEmptiesEverythingAndDeactivates)
{
    Driven d;
    d.feed(speech_frame());
    d.pipeline.last_take_levels = d.pipeline.levels();
    d.pipeline.reset();
    EXPECT_FALSE(d.pipeline.active());
    EXPECT_TRUE(d.pipeline.take_buffer().empty());
    EXPECT_TRUE(d.pipeline.sent_audio().empty());
    // Nothing of a long take's buffers stays with the process.
    EXPECT_EQ(d.pipeline.take_buffer().capacity(), 0u);
    EXPECT_EQ(d.pipeline.sent_audio().capacity(), 0u);
    EXPECT_EQ(d.pipeline.levels(), LevelAccumulators{});
    EXPECT_FALSE(d.pipeline.last_take_levels);
}

using Recorder = test::CaptureRecorder;

TEST(CaptureShared, FramesOfAnOlderGenerationChangeNothing)
{
    auto observer = std::make_shared<Recorder>();
    auto shared = std::make_shared<CaptureShared>(observer, [] { return std::uint64_t{0}; });
    shared->generation = 2;
    shared->pipeline.set_active(true);
    std::vector<std::optional<Bytes>> sunk;
    shared->live_sink = [&](const std::optional<Bytes>& b) { sunk.push_back(b); };

    pipeline_step(shared, 1, speech_frame());
    EXPECT_TRUE(shared->pipeline.take_buffer().empty());
    EXPECT_TRUE(sunk.empty());
    pipeline_step(shared, 2, speech_frame());
    EXPECT_EQ(shared->pipeline.take_buffer().size(), 640u);
    ASSERT_EQ(sunk.size(), 1u);
    EXPECT_EQ(sunk[0]->size(), 640u);
}

} // namespace
} // namespace ov::core::audio
