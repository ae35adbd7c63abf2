// The process's resident size around one take of the longest length the take
// buffer holds (about 35 minutes): idle, at the end of the take, and once the
// stop has handed the audio to processing and processing has let it go. Its
// peer is one plain buffer of the same size grown frame by frame and freed:
// what the allocator alone gives back.

#include "core/audio/capture_shared.hpp"
#include "core/recording/drain.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using ov::core::audio::kTakeBufferLimit;

constexpr std::size_t kFrameBytes = 640;
constexpr std::size_t kFrames = kTakeBufferLimit / kFrameBytes;

double rss_mib()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

// Speech-like frames, so the pause gate passes them on as it does a dictation.
ov::core::audio::PcmFrame frame_at(std::size_t index)
{
    ov::core::audio::PcmFrame frame{std::vector<std::int16_t>(kFrameBytes / 2)};
    for (std::size_t i = 0; i < frame.samples.size(); ++i)
        frame.samples[i] = static_cast<std::int16_t>(((index + i) % 64) * 300 - 9'600);
    return frame;
}

void report(benchmark::State& state, double idle, double end, double after)
{
    state.counters["rss_idle_MiB"] = idle;
    state.counters["rss_end_of_take_MiB"] = end;
    state.counters["rss_after_MiB"] = after;
}

void BM_MaximumLengthTake(benchmark::State& state)
{
    for (auto _ : state) {
        const double idle = rss_mib();
        auto shared = std::make_shared<ov::core::audio::CaptureShared>(nullptr);
        {
            std::lock_guard lock(shared->pipeline_mutex);
            shared->pipeline.set_active(true);
        }
        for (std::size_t i = 0; i < kFrames; ++i)
            ov::core::audio::pipeline_step(shared, 0, frame_at(i));
        const double end = rss_mib();
        {
            // As the stop does: the take's audio to processing, the sent copy dropped.
            auto audio = ov::core::recording::drain_pipeline(*shared);
            auto pcm = std::make_shared<const std::vector<std::uint8_t>>(std::move(audio->pcm));
            benchmark::DoNotOptimize(pcm->data());
        }
        report(state, idle, end, rss_mib());
    }
}

void BM_PeerPlainBuffer(benchmark::State& state)
{
    for (auto _ : state) {
        const double idle = rss_mib();
        double end = 0;
        {
            std::vector<std::uint8_t> buffer;
            for (std::size_t i = 0; i < kFrames; ++i) {
                const auto bytes = frame_at(i).bytes();
                buffer.insert(buffer.end(), bytes.begin(), bytes.end());
            }
            benchmark::DoNotOptimize(buffer.data());
            end = rss_mib();
        }
        report(state, idle, end, rss_mib());
    }
}

BENCHMARK(BM_PeerPlainBuffer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaximumLengthTake)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
