/*
 * Computes the numbers and short texts that describe one take, purely from the values passed in.
 * The level functions form a chain: `level_stats` turns running sums into averages, `level_flags`
 * judges them against thresholds, and `level_text` words the verdict. Duration, target label,
 * issue codes and outcome text do not depend on that chain.
 */
#include "core/recording/take.hpp"

#include "core/base/error.hpp"

#include <fmt/format.h>

#include <cmath>

namespace ov::core::recording {

LevelStats level_stats(const ov::core::audio::LevelAccumulators& levels)
{
    // Without samples the divisions below would be 0/0 and give NaN, so only the peak is carried
    // over.
    if (levels.samples == 0)
        return {.peak = levels.max_abs};
    const auto n = static_cast<double>(levels.samples);
    return {
        .avg = levels.sum_abs / n,
        .peak = levels.max_abs,
        .rms = std::sqrt(levels.sum_squares / n),
        .clipped_fraction = static_cast<double>(levels.clipped) / n,
    };
}

LevelFlags level_flags(const std::optional<LevelStats>& stats)
{
    if (!stats || !std::isfinite(stats->peak) || !std::isfinite(stats->rms))
        return {};
    // Low volume needs a small peak and a small rms, so one loud click (peak 0.6, rms 0.005) is
    // not low. Clipping starts at half a percent: 80 clipped samples of 16 000 are enough.
    return {
        .low_volume = stats->peak < 0.25 && stats->rms < 0.01,
        .clipping = std::isfinite(stats->clipped_fraction) && stats->clipped_fraction >= 0.005,
    };
}

std::optional<std::string> level_text(const std::optional<LevelStats>& stats, LevelFlags flags)
{
    if (!stats || (!flags.low_volume && !flags.clipping))
        return std::nullopt;
    std::string names = flags.low_volume ? "low" : "";
    if (flags.clipping)
        names += names.empty() ? "clipped" : "/clipped";
    return fmt::format("level {} (avg {:.3f} peak {:.3f} clipped {:.1f}%)", names, stats->avg, stats->peak,
                       stats->clipped_fraction * 100);
}

std::uint64_t pcm_duration_ms(std::size_t bytes)
{
    // 32 000 bytes a second; rounded up so a short last frame still counts.
    return (static_cast<std::uint64_t>(bytes) * 1000 + 31'999) / 32'000;
}

std::string target_label(FocusKind kind, const std::optional<ov::core::desktop::FocusedApp>& focused_app)
{
    switch (kind) {
    case FocusKind::OwnWindow: return "own";
    case FocusKind::Application:
    case FocusKind::Fallback: {
        std::string label = kind == FocusKind::Application ? "app" : "fallback";
        if (!focused_app)
            return label;
        // The identifier wins over the display name; when both are empty the bare label is
        // returned, not "app ()".
        const std::string& text = focused_app->app_id.empty() ? focused_app->display_name : focused_app->app_id;
        return text.empty() ? label : fmt::format("{} ({})", label, text);
    }
    case FocusKind::Unknown:
    case FocusKind::CaptureFailed: break;
    }
    return "unknown";
}

std::vector<std::string> issue_codes(const IssueInputs& in)
{
    std::vector<std::string> codes;
    if (in.mic_fallback)
        codes.emplace_back(ov::code_text(ov::Code::Aud03));
    if (in.mic_stopped)
        codes.emplace_back(ov::code_text(ov::Code::Aud01));
    if (in.target && in.target->kind == FocusKind::CaptureFailed)
        codes.emplace_back(ov::code_text(ov::Code::Foc01));
    if (!in.target)
        codes.emplace_back(ov::code_text(ov::Code::Foc02));
    // The limit itself counts: 300 000 ms is capped, 299 999 is not. A stop time before the start
    // gives 0 and is not capped.
    if (elapsed_ms(in.started_at_ms, in.stopped_at_ms) >= kTakeTimeLimitMs)
        codes.emplace_back("capped");
    return codes;
}

std::string_view to_string(StopOutcome outcome)
{
    // There is no default, so a compiler can warn about a missing enumerator; the last return
    // covers values outside the enum.
    switch (outcome) {
    case StopOutcome::Landed: return "landed";
    case StopOutcome::Silent: return "silent";
    case StopOutcome::Unreachable: return "unreachable";
    case StopOutcome::Failed: return "failed";
    case StopOutcome::Cancelled: return "cancelled";
    }
    return "failed";
}

} // namespace ov::core::recording
