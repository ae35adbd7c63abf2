#pragma once

// One finished dictation as processing sees it, and the small pure rules the
// stop flow applies to build it: the length of the audio, the level flags and
// their text, the issue codes and the label of the target application.

#include "core/audio/pipeline.hpp"
#include "core/desktop/focused_app.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::recording {

// A normal stop this long after the start is the time limit's.
inline constexpr std::uint64_t kTakeTimeLimitMs = 300'000;

struct LevelStats {
    double avg = 0;
    double peak = 0;
    double rms = 0;
    double clipped_fraction = 0;

    bool operator==(const LevelStats&) const = default;
};

// The whole take's statistics from the pipeline's accumulators; all zeros without samples.
LevelStats level_stats(const ov::core::audio::LevelAccumulators& levels);

struct LevelFlags {
    bool low_volume = false;
    bool clipping = false;

    bool operator==(const LevelFlags&) const = default;
};

// Non-finite peak or rms set neither flag.
LevelFlags level_flags(const std::optional<LevelStats>& stats);

// "level low/clipped (avg … peak … clipped …%)", only when a flag is set.
std::optional<std::string> level_text(const std::optional<LevelStats>& stats, LevelFlags flags);

// Milliseconds of 16 kHz mono 16-bit PCM, rounded up.
std::uint64_t pcm_duration_ms(std::size_t bytes);

// Saturating difference of two wall-clock times.
constexpr std::uint64_t elapsed_ms(std::uint64_t from, std::uint64_t to)
{
    return to > from ? to - from : 0;
}

enum class FocusKind : std::uint8_t { Unknown = 0, Application = 1, OwnWindow = 2, Fallback = 3, CaptureFailed = 4 };

// The window a take was started from.
struct FocusTarget {
    std::optional<std::string> window_label{};   // one of our own windows
    std::optional<std::string> window_id{};      // a desktop window
    FocusKind kind = FocusKind::Unknown;

    bool operator==(const FocusTarget&) const = default;
};

// "unknown", "app", "own" or "fallback"; for an application (or fallback)
// with a known focused application, "app (<its identifier>)" (its name when
// the identifier is empty).
std::string target_label(FocusKind kind, const std::optional<ov::core::desktop::FocusedApp>& focused_app);

struct IssueInputs {
    bool mic_fallback = false;
    bool mic_stopped = false;
    std::optional<FocusTarget> target{};   // nothing: no target was captured
    std::uint64_t started_at_ms = 0;
    std::uint64_t stopped_at_ms = 0;
};

// The texts of `Code::Aud03`, `Aud01`, `Foc01`, `Foc02`, then "capped", in this order, each when it applies.
std::vector<std::string> issue_codes(const IssueInputs& in);

struct Take {
    std::array<std::optional<std::uint64_t>, 5> stage_times{};   // the first: the drain returned
    std::string mic_name{};
    std::string mic_description{};
    std::uint32_t mic_sample_rate = 0;
    bool mic_fallback = false;
    bool mic_stopped = false;
    std::string target_label{};
    std::string insert_method{};
    std::vector<std::string> issue_codes{};
    std::optional<std::string> detected_language{};
    std::optional<std::string> level_text{};
    std::uint64_t stopped_at_ms = 0;
    std::uint64_t duration_ms = 0;
};

// How a take ended, as the main page is told.
enum class StopOutcome : std::uint8_t { Landed, Silent, Unreachable, Failed, Cancelled };
std::string_view to_string(StopOutcome outcome);

} // namespace ov::core::recording
