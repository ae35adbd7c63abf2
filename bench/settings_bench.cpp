// Settings hot paths: reading a large settings file at start, and the getters
// the dictation road calls while another thread saves.
#include "core/config/manager.hpp"
#include "core/config/settings_file.hpp"
#include "core/config/settings_load.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ov::core;

constexpr int kDictionaryEntries = 2000;

fs::path make_folder()
{
    std::string pattern = (fs::temp_directory_path() / "orvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

UserConfig large_settings()
{
    UserConfig c;
    c.language = "auto";
    c.favoriteLanguages = {"de"};
    for (int i = 0; i < kDictionaryEntries; ++i) {
        DictionaryEntry e;
        e.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
        e.incorrect = "Wörterbuch " + std::to_string(i);
        e.correction = "dictionary entry " + std::to_string(i);
        e.matchMode = i % 3 == 0 ? MatchMode::Smart : MatchMode::Exact;
        c.dictionary.entries.push_back(std::move(e));
    }
    return c;
}

void BM_LoadSettingsFileWith2000Entries(benchmark::State& state)
{
    const auto folder = make_folder();
    const auto text = settings_document_text(large_settings(), {});
    if (!save_settings_file(folder / "config.json", large_settings(), {}))
        std::abort();
    for (auto _ : state) {
        auto manager = load_settings(folder, "bench");
        benchmark::DoNotOptimize(manager);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadSettingsFileWith2000Entries)->Unit(benchmark::kMillisecond);

// Runs `getter` while, when `saving`, another thread keeps changing and
// saving the settings; reports the slowest call and the 99th percentile.
template <class Getter>
void getter_latency(benchmark::State& state, Getter getter)
{
    const bool saving = state.range(0) != 0;
    const auto folder = make_folder();
    ConfigManager manager(folder / "config.json", "bench", large_settings());
    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::thread saver;
    if (saving) {
        saver = std::thread([&] {
            bool flip = false;
            while (!stop) {
                manager.set_tone_preset(flip ? TonePreset::Casual : TonePreset::Formal);
                flip = !flip;
                ++saves;
            }
        });
    }
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 20);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(getter(manager));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        if (samples.size() < samples.capacity())
            samples.push_back(ns.count());
    }
    stop = true;
    if (saver.joinable())
        saver.join();
    std::ranges::sort(samples);
    if (!samples.empty()) {
        state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
        state.counters["max_ns"] = static_cast<double>(samples.back());
    }
    state.counters["saves"] = static_cast<double>(saves.load());
    fs::remove_all(folder);
}

void BM_GetMuteSystemAudio(benchmark::State& state)
{
    getter_latency(state, [](const ConfigManager& m) { return m.get_mute_system_audio(); });
}
BENCHMARK(BM_GetMuteSystemAudio)->ArgName("saving")->Arg(0)->Arg(1)->UseRealTime();

void BM_ResolveEffectiveLanguage(benchmark::State& state)
{
    getter_latency(state, [](const ConfigManager& m) { return m.resolve_effective_language(); });
}
BENCHMARK(BM_ResolveEffectiveLanguage)->ArgName("saving")->Arg(0)->Arg(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
