// The word diff of correction learning on large fields: two texts of about
// 50 000 characters each, with the change early (the table meets its cap),
// late (the common start is cut away), and a dictation-sized window.
// Reports the time per diff and the process's peak resident memory.

#include "core/correction/word_diff.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

namespace {

using ov::core::correction::diff_words;

// `count` words of three to nine letters, the same for the same count; the
// word at `changed` gets one letter more.
std::string words(std::size_t count, std::size_t changed = static_cast<std::size_t>(-1))
{
    std::string text;
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = 3 + (seed >> 16) % 7;
        for (std::size_t k = 0; k < length; ++k)
            text += static_cast<char>('a' + (seed >> (k + 3)) % 26);
        if (i == changed)
            text += 'x';
        text += ' ';
    }
    return text;
}

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void diff(benchmark::State& state, std::size_t count, double at)
{
    const std::string inserted = words(count);
    const std::string edited = words(count, static_cast<std::size_t>(static_cast<double>(count) * at));
    std::size_t pairs = 0;
    for (auto _ : state) {
        auto result = diff_words(inserted, edited);
        pairs = result.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["characters"] = static_cast<double>(inserted.size());
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_kib());
}

void FiftyThousandCharactersChangedEarly(benchmark::State& state)
{
    diff(state, 7900, 0.1);
}
void FiftyThousandCharactersChangedLate(benchmark::State& state)
{
    diff(state, 7900, 0.95);
}
void DictationWindowChangedInTheMiddle(benchmark::State& state)
{
    diff(state, 2000, 0.5);
}

BENCHMARK(DictationWindowChangedInTheMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(FiftyThousandCharactersChangedLate)->Unit(benchmark::kMillisecond);
BENCHMARK(FiftyThousandCharactersChangedEarly)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
