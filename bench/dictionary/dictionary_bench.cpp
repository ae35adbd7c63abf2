// The personal dictionary runs on every finished dictation: a long dictation
// with a large dictionary must not make it noticeable. The pipeline compiles
// its entries on every call; its peer applies a set compiled once.

#include "core/dictionary/builtin.hpp"
#include "core/dictionary/engine.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ov::core::DictionaryEntry;
using ov::core::MatchMode;

constexpr std::size_t kWords = 10'000;
constexpr std::size_t kEntries = 200;

constexpr std::array<std::string_view, 24> kCommon{
    "the",   "report", "is",     "ready", "and",     "we",      "will", "send",
    "it",    "to",     "Anna",   "by",    "Friday,", "because", "the",  "meeting",
    "moved", "again.", "Please", "check", "the",     "numbers", "in",   "section",
};

std::string entry_word(std::size_t i) { return "term" + std::to_string(i) + "x"; }

// Half word and exact entries of one or two words, half smart phrases of two
// words with replacements of their own.
std::vector<DictionaryEntry> user_entries()
{
    std::vector<DictionaryEntry> entries;
    for (std::size_t i = 0; i < kEntries; ++i) {
        DictionaryEntry e;
        e.id = "bench-" + std::to_string(i);
        if (i % 2 == 0) {
            e.incorrect = i % 4 == 0 ? entry_word(i) : "gonna " + entry_word(i);
            e.correction = "Term " + std::to_string(i);
            e.matchMode = i % 4 == 0 ? MatchMode::Word : MatchMode::Exact;
        } else {
            e.incorrect = "project " + entry_word(i);
            e.correction = "Project Name " + std::to_string(i);
            e.matchMode = MatchMode::Smart;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Common words, with now and then an entry's text: said right, hyphenated or misspelled.
std::string transcript()
{
    std::string text;
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < kWords; ++i) {
        seed = seed * 1'103'515'245u + 12'345u;
        if (!text.empty())
            text += ' ';
        const std::size_t pick = (seed >> 8) % 400;
        if (pick < 2) {
            text += entry_word(2 * ((seed >> 16) % (kEntries / 2)));
        } else if (pick == 2) {
            text += "project-" + entry_word(2 * ((seed >> 16) % (kEntries / 2)) + 1);
        } else if (pick == 3) {
            std::string garbled = "projct " + entry_word(2 * ((seed >> 16) % (kEntries / 2)) + 1);
            text += garbled;
        } else {
            text += kCommon[(seed >> 12) % kCommon.size()];
        }
    }
    return text;
}

void BM_ApplyDictionary(benchmark::State& state)
{
    const std::string text = transcript();
    const auto entries = user_entries();
    for (auto _ : state)
        benchmark::DoNotOptimize(ov::core::dictionary::apply_dictionary(text, entries));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ApplyDictionary)->Unit(benchmark::kMillisecond);

void BM_ApplyCompiledOnce(benchmark::State& state)
{
    const std::string text = transcript();
    const auto compiled = ov::core::dictionary::compile_dictionary(
        ov::core::dictionary::builtin_dictionary_entries(user_entries()));
    for (auto _ : state)
        benchmark::DoNotOptimize(ov::core::dictionary::apply_compiled_dictionary(compiled, text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ApplyCompiledOnce)->Unit(benchmark::kMillisecond);

void BM_CompileOnly(benchmark::State& state)
{
    const auto entries = user_entries();
    for (auto _ : state)
        benchmark::DoNotOptimize(ov::core::dictionary::compile_dictionary(
            ov::core::dictionary::builtin_dictionary_entries({entries.begin(), entries.end()})));
}
BENCHMARK(BM_CompileOnly)->Unit(benchmark::kMicrosecond);

} // namespace
