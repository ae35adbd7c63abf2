// The capture hot paths, per second of device audio: the resampler alone and
// the whole way from a stream callback's block to frames in the pipeline.
// "x_realtime" is seconds of audio handled per second of CPU on one core.

#include "audio/capture_state.hpp"
#include "audio/capture_worker.hpp"
#include "audio/resampler.hpp"
#include "audio/sample_format.hpp"
#include "core/audio/capture_shared.hpp"
#include "core/base/owned.hpp"

#include <speex/speex_resampler.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

constexpr unsigned kChannels = 2;

// One second of stereo f32 speech-like audio at `rate`, cut into 10 ms blocks.
std::vector<std::vector<std::byte>> stereo_second(std::uint32_t rate)
{
    const std::uint32_t block_frames = rate / 100;
    std::vector<std::vector<std::byte>> blocks;
    std::uint64_t n = 0;
    for (int b = 0; b < 100; ++b) {
        std::vector<float> samples;
        for (std::uint32_t i = 0; i < block_frames; ++i, ++n) {
            const double t = static_cast<double>(n) / rate;
            const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                                               0.1 * std::sin(2 * std::numbers::pi * 1800 * t));
            samples.push_back(v);
            samples.push_back(-v);
        }
        std::vector<std::byte> bytes(samples.size() * sizeof(float));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        blocks.push_back(std::move(bytes));
    }
    return blocks;
}

void set_realtime(benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// One second of a 9 kHz tone, which a 16 kHz output cannot carry: what comes
// out is its image folded to 7 kHz. The counter is its level against the
// input's, in dB (more negative is better).
std::vector<float> tone_9k(std::uint32_t rate)
{
    std::vector<float> tone(rate);
    for (std::uint32_t i = 0; i < rate; ++i)
        tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 9'000 * i / rate));
    return tone;
}

double image_db(const std::vector<float>& out)
{
    // The edges hold the filters' start and end.
    const std::size_t skip = 2'000;
    double power = 0.0;
    std::size_t n = 0;
    for (std::size_t i = skip; i + skip < out.size(); ++i, ++n)
        power += static_cast<double>(out[i]) * out[i];
    const double input_power = 0.5 * 0.5 / 2;
    return 10.0 * std::log10(std::max(power / static_cast<double>(n), 1e-30) / input_power);
}

double our_image_db(std::uint32_t rate)
{
    ov::audio::Resampler resampler(rate);
    std::vector<float> out;
    resampler.process(tone_9k(rate), out);
    resampler.flush(out);
    return image_db(out);
}

using SpeexState = ov::Owned<SpeexResamplerState, speex_resampler_destroy>;

SpeexState speex_resampler(std::uint32_t rate, int quality)
{
    int error = 0;
    return SpeexState(speex_resampler_init(1, rate, 16'000, quality, &error));
}

void speex_process(SpeexResamplerState* speex, const std::vector<float>& in, std::vector<float>& out)
{
    const std::size_t start = out.size();
    out.resize(start + in.size() / 2 + 64);
    spx_uint32_t in_len = static_cast<spx_uint32_t>(in.size());
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size() - start);
    speex_resampler_process_float(speex, 0, in.data(), &in_len, out.data() + start, &out_len);
    out.resize(start + out_len);
}

double speex_image_db(std::uint32_t rate, int quality)
{
    auto speex = speex_resampler(rate, quality);
    std::vector<float> out;
    speex_process(speex.get(), tone_9k(rate), out);
    return image_db(out);
}

void BM_Resampler(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto blocks = stereo_second(rate);
    ov::audio::PeakMeter peak;
    std::vector<std::vector<float>> mono;
    for (auto& b : blocks)
        mono.push_back(ov::audio::mix_to_mono(ov::audio::SampleFormat::F32, b, kChannels, peak));
    ov::audio::Resampler resampler(rate);
    std::vector<float> out;
    out.reserve(20'000);
    for (auto _ : state) {
        out.clear();
        for (auto& m : mono)
            resampler.process(m, out);
        benchmark::DoNotOptimize(out.data());
    }
    set_realtime(state);
    state.counters["image_9k_dB"] = our_image_db(rate);
}
BENCHMARK(BM_Resampler)->Arg(44'100)->Arg(48'000)->Arg(96'000)->Unit(benchmark::kMicrosecond);

// The same blocks through speexdsp at a quality (0 to 10), for comparison in the same run.
void BM_SpeexResampler(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto quality = static_cast<int>(state.range(1));
    const auto blocks = stereo_second(rate);
    ov::audio::PeakMeter peak;
    std::vector<std::vector<float>> mono;
    for (auto& b : blocks)
        mono.push_back(ov::audio::mix_to_mono(ov::audio::SampleFormat::F32, b, kChannels, peak));
    auto speex = speex_resampler(rate, quality);
    std::vector<float> out;
    out.reserve(20'000);
    for (auto _ : state) {
        out.clear();
        for (auto& m : mono)
            speex_process(speex.get(), m, out);
        benchmark::DoNotOptimize(out.data());
    }
    set_realtime(state);
    state.counters["image_9k_dB"] = speex_image_db(rate, quality);
}
BENCHMARK(BM_SpeexResampler)
    ->ArgNames({"rate", "quality"})
    ->Args({44'100, 5})
    ->Args({44'100, 10})
    ->Args({48'000, 5})
    ->Args({48'000, 10})
    ->Unit(benchmark::kMicrosecond);

// Fifty frames of speech-like audio through the pipeline: take buffer, levels, gate.
void BM_PipelineSecond(benchmark::State& state)
{
    std::vector<ov::core::audio::PcmFrame> frames;
    for (int f = 0; f < 50; ++f) {
        ov::core::audio::PcmFrame frame;
        for (int i = 0; i < 320; ++i)
            frame.samples.push_back(static_cast<std::int16_t>(8'000 * std::sin(0.05 * (f * 320 + i))));
        frames.push_back(std::move(frame));
    }
    ov::core::audio::AudioPipeline pipeline;
    for (auto _ : state) {
        pipeline.reset();
        pipeline.set_active(true);
        for (auto& f : frames)
            benchmark::DoNotOptimize(pipeline.step(f, 3));
    }
    set_realtime(state);
}
BENCHMARK(BM_PipelineSecond)->Unit(benchmark::kMicrosecond);

// Stream callback (mix and peak) → capture channel → worker thread
// (resampling, frames) → pipeline step with gate and levels, for a take of
// ten seconds, worker start and flush included.
constexpr int kTakeSeconds = 10;

void BM_CallbackToFrames(benchmark::State& state)
{
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto blocks = stereo_second(rate);
    auto shared = std::make_shared<ov::core::audio::CaptureShared>(nullptr);
    shared->pipeline.set_active(true);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(shared->pipeline_mutex);
            shared->pipeline.reset();
            shared->pipeline.set_active(true);
        }
        ov::audio::CaptureChannel channel;
        auto sender = channel.sender();
        auto hooks = ov::audio::worker_hooks(shared, 0);
        auto on_frame = hooks.on_frame;
        hooks.on_frame = [&](ov::core::audio::PcmFrame f) {
            ++frames;
            on_frame(std::move(f));
        };
        std::thread worker([&, channel = std::move(channel)]() mutable {
            ov::audio::run_capture_worker(std::move(channel), rate, hooks);
        });
        ov::audio::PeakMeter peak;
        for (int second = 0; second < kTakeSeconds; ++second)
            for (auto& b : blocks)
                sender.send(ov::audio::CaptureSamples{ov::audio::mix_to_mono(ov::audio::SampleFormat::F32, b, kChannels,
                                                                         peak)});
        sender = {};
        worker.join();
    }
    benchmark::DoNotOptimize(frames);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTakeSeconds,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallbackToFrames)->Arg(48'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
