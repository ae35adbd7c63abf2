#include "core/recording/take.hpp"

#include "core/recording/drain.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ov::core::recording {
namespace {

// A long take's audio is handed over, not copied, and the pipeline keeps no
// capacity of it: after the take the process returns to its idle size.
TEST(Drain, HandsTheTakeOverAndLeavesThePipelineWithoutItsBuffers)
{
    auto shared = std::make_shared<ov::core::audio::CaptureShared>(nullptr, [] { return std::uint64_t{0}; });
    shared->pipeline.set_active(true);
    ov::core::audio::PcmFrame frame{std::vector<std::int16_t>(320, 8'000)};
    for (int i = 0; i < 500; ++i)
        pipeline_step(shared, 0, frame);
    const auto* held = shared->pipeline.take_buffer().data();

    const auto audio = drain_pipeline(*shared);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->pcm.size(), 500u * 640);
    EXPECT_EQ(audio->pcm.data(), held) << "moved, not copied";
    EXPECT_EQ(shared->pipeline.take_buffer().capacity(), 0u);
    EXPECT_EQ(shared->pipeline.sent_audio().capacity(), 0u);
}

TEST(PcmDuration, BytesBecomeMillisecondsRoundedUp)
{
    const std::pair<std::size_t, std::uint64_t> cases[] = {{64'000, 2'000}, {640, 20}, {34, 2}, {0, 0}, {1, 1}};
    for (auto [bytes, ms] : cases)
        EXPECT_EQ(pcm_duration_ms(bytes), ms) << bytes;
}

TEST(IssueCodes, TheTimeLimitMarksTakesOfThreeHundredSecondsOrMore)
{
    const FocusTarget app{.kind = FocusKind::Application};
    const std::pair<std::uint64_t, bool> cases[] = {{300'000, true}, {299'999, false}, {400'000, true}};
    for (auto [length, capped] : cases) {
        auto codes = issue_codes({.target = app, .started_at_ms = 1'000, .stopped_at_ms = 1'000 + length});
        EXPECT_EQ(codes, capped ? std::vector<std::string>{"capped"} : std::vector<std::string>{}) << length;
    }
    // A start after the stop counts as no time at all.
    EXPECT_TRUE(issue_codes({.target = app, .started_at_ms = 900'000, .stopped_at_ms = 1}).empty());
}

TEST(IssueCodes, EveryConditionAddsItsCodeInFixedOrder)
{
    auto codes = issue_codes({.mic_fallback = true, .mic_stopped = true, .target = std::nullopt,
                              .started_at_ms = 0, .stopped_at_ms = 300'000});
    EXPECT_EQ(codes, (std::vector<std::string>{"E-AUD-03", "E-AUD-01", "E-FOC-02", "capped"}));
    codes = issue_codes({.target = FocusTarget{.kind = FocusKind::CaptureFailed}});
    EXPECT_EQ(codes, (std::vector<std::string>{"E-FOC-01"}));
}

TEST(LevelFlags, LowVolumeAndClippingFollowTheirThresholds)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        LevelStats stats;
        LevelFlags flags;
    };
    const Case cases[] = {
        {{.peak = 0.2, .rms = 0.009}, {true, false}},
        {{.peak = 0.25, .rms = 0.009}, {false, false}},
        {{.peak = 0.2, .rms = 0.01}, {false, false}},
        {{.peak = 0.9, .rms = 0.2, .clipped_fraction = 0.005}, {false, true}},
        {{.peak = 0.9, .rms = 0.2, .clipped_fraction = 0.0049}, {false, false}},
        {{.peak = nan, .rms = 0.001, .clipped_fraction = 0.5}, {false, false}},
        {{.peak = 0.1, .rms = inf, .clipped_fraction = 0.5}, {false, false}},
        {{.peak = 0.9, .rms = 0.2, .clipped_fraction = nan}, {false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level_flags(c.stats), c.flags) << c.stats.peak << " " << c.stats.rms;
    EXPECT_EQ(level_flags(std::nullopt), LevelFlags{});
}

TEST(LevelText, NamesTheFlagsAndTheLevelsOnlyWhenAFlagIsSet)
{
    const LevelStats stats{.avg = 0.0012, .peak = 0.2, .rms = 0.009, .clipped_fraction = 0.0061};
    EXPECT_EQ(level_text(stats, {true, false}), "level low (avg 0.001 peak 0.200 clipped 0.6%)");
    EXPECT_EQ(level_text(stats, {true, true}), "level low/clipped (avg 0.001 peak 0.200 clipped 0.6%)");
    EXPECT_EQ(level_text(stats, {false, true}), "level clipped (avg 0.001 peak 0.200 clipped 0.6%)");
    EXPECT_EQ(level_text(stats, {}), std::nullopt);
    EXPECT_EQ(level_text(std::nullopt, {true, true}), std::nullopt);
}

TEST(LevelStatsOf, AnEmptyTakeIsAllZerosAndAFullOneAveragesItsSamples)
{
    EXPECT_EQ(level_stats({}), LevelStats{});
    const auto stats = level_stats({.sum_abs = 2.0, .max_abs = 0.8, .sum_squares = 1.0, .samples = 4, .clipped = 1});
    EXPECT_EQ(stats, (LevelStats{0.5, 0.8, 0.5, 0.25}));
}

TEST(TargetLabel, KindsGiveTheirLabelAndApplicationsTheirIdentifier)
{
    using ov::core::desktop::FocusedApp;
    const FocusedApp x{.app_id = "x"};
    EXPECT_EQ(target_label(FocusKind::Unknown, x), "unknown");
    EXPECT_EQ(target_label(FocusKind::CaptureFailed, std::nullopt), "unknown");
    EXPECT_EQ(target_label(FocusKind::OwnWindow, x), "own");
    EXPECT_EQ(target_label(FocusKind::Application, std::nullopt), "app");
    EXPECT_EQ(target_label(FocusKind::Application, FocusedApp{.app_id = "gedit", .display_name = "Text Editor"}),
              "app (gedit)");
    EXPECT_EQ(target_label(FocusKind::Fallback, FocusedApp{.app_id = "kate"}), "fallback (kate)");
    // A record without an identifier is still named; one without either text adds nothing.
    EXPECT_EQ(target_label(FocusKind::Application, FocusedApp{.display_name = "Terminal"}), "app (Terminal)");
    EXPECT_EQ(target_label(FocusKind::Application, FocusedApp{}), "app");
}

TEST(StopOutcomeText, EachOutcomeHasItsWord)
{
    EXPECT_EQ(to_string(StopOutcome::Landed), "landed");
    EXPECT_EQ(to_string(StopOutcome::Silent), "silent");
    EXPECT_EQ(to_string(StopOutcome::Unreachable), "unreachable");
    EXPECT_EQ(to_string(StopOutcome::Failed), "failed");
    EXPECT_EQ(to_string(StopOutcome::Cancelled), "cancelled");
}

} // namespace
} // namespace ov::core::recording

#include "core/recording/watchdog.hpp"

namespace ov::core::recording {
namespace {

TEST(StuckReason, ReleasedKeysAndLongTakesAreStuckOnlyPastTheirLimits)
{
    struct Case {
        FlagsSnapshot flags;
        std::uint64_t now;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {{true, false, 1'000, 50'000}, 60'000, std::nullopt},            // released exactly 10 000 ms ago
        {{true, false, 1'000, 50'000}, 60'001, "key up 10s ago"},
        {{true, false, 1'000, 50'000}, 72'500, "key up 22s ago"},
        {{true, true, 1'000, 50'000}, 72'500, std::nullopt},              // held again
        {{true, false, 1'000, 0}, 200'000, std::nullopt},                 // no release was ever reported
        {{true, true, 1'000, 0}, 301'000, std::nullopt},                  // exactly at the running limit
        {{true, true, 1'000, 0}, 301'001, "running 300s"},
        {{true, false, 1'000, 0}, 400'000, "running 399s"},
        {{false, false, 1'000, 50'000}, 900'000, std::nullopt},           // not recording
    };
    for (const auto& c : cases)
        EXPECT_EQ(stuck_reason(c.flags, c.now, kTakeTimeLimitMs), c.reason) << c.now;
}

} // namespace
} // namespace ov::core::recording
