// Tone and command detection run on every finished dictation; a long dictation
// must not make either noticeable.

#include "core/transcription/ai_command.hpp"
#include "core/transcription/tone.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <string_view>

namespace {

using ov::core::TonePreset;
using ov::core::transcription::apply_tone;
using ov::core::transcription::detect_ai_trigger;

constexpr std::size_t kWords = 10'000;

// A long English dictation with contractions to make, commas, names and sentence ends.
std::string long_transcript(std::string_view first_words = "")
{
    constexpr std::array<std::string_view, 12> kWordsList{
        "I am",    "going to", "send",   "the",     "files,", "do not",
        "worry", "about",    "it.", "John", "cannot", "come\u2026",
    };
    std::string text(first_words);
    for (std::size_t i = 0; text.size() < 1 || i < kWords; ++i) {
        if (!text.empty())
            text += ' ';
        text += kWordsList[i % kWordsList.size()];
    }
    return text;
}

void BM_ApplyTone(benchmark::State& state, TonePreset preset, const char* language)
{
    const std::string text = long_transcript();
    for (auto _ : state)
        benchmark::DoNotOptimize(apply_tone(text, preset, language));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_ApplyTone, casual_en, TonePreset::Casual, "en")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyTone, very_casual_en, TonePreset::VeryCasual, "en")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyTone, very_casual_auto, TonePreset::VeryCasual, "auto")->Unit(benchmark::kMillisecond);

void BM_DetectTrigger(benchmark::State& state, const char* first_words, const char* language)
{
    const std::string text = long_transcript(first_words);
    for (auto _ : state)
        benchmark::DoNotOptimize(detect_ai_trigger(text, language));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// No trigger at all: every language's words and every fallback phrase are tried.
BENCHMARK_CAPTURE(BM_DetectTrigger, no_command_auto, "", "auto")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectTrigger, english_reply, "Reply:", "en")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectTrigger, chinese_rewrite_last_row, "\u91cd\u5199", "auto")->Unit(benchmark::kMicrosecond);

} // namespace
