#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace ov::audio {
namespace {

struct RateCase {
    std::uint32_t rate;
    std::uint64_t half_width;
    double step;
};

TEST(Resampler, KernelWidthAndStepFollowTheInputRate)
{
    const RateCase cases[] = {{48'000, 72, 3.0}, {44'100, 67, 2.75625}, {8'000, 24, 0.5}, {96'000, 144, 6.0}};
    for (auto c : cases) {
        Resampler r(c.rate);
        EXPECT_EQ(r.half_width(), c.half_width) << c.rate;
        EXPECT_DOUBLE_EQ(r.step(), c.step) << c.rate;
        EXPECT_DOUBLE_EQ(r.cutoff(), 0.96 / std::max(c.step, 1.0)) << c.rate;
    }
}

TEST(Resampler, OneSecondAt48kHzGivesExactly16000SamplesOnceFlushed)
{
    Resampler r(48'000);
    std::vector<float> out;
    std::vector<float> chunk(480, 0.1f);
    for (int i = 0; i < 100; ++i)
        r.process(chunk, out);
    r.flush(out);
    EXPECT_EQ(out.size(), 16'000u);
}

TEST(Resampler, ChunkingDoesNotChangeTheOutput)
{
    std::vector<float> input(9'000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    Resampler whole(44'100), pieces(44'100);
    std::vector<float> a, b;
    whole.process(input, a);
    for (std::size_t i = 0; i < input.size(); i += 441)
        pieces.process(std::span(input).subspan(i, std::min<std::size_t>(441, input.size() - i)), b);
    EXPECT_EQ(a, b);
}

TEST(Resampler, CachedTapsGiveBitIdenticalOutputAndTheOffsetsRepeat)
{
    std::vector<float> input(44'100);
    std::uint32_t noise = 12345;
    for (auto& sample : input) {
        noise = noise * 1664525u + 1013904223u;
        sample = static_cast<float>(static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
    }
    for (std::uint32_t rate : {44'100u, 22'050u, 11'025u, 48'000u, 32'000u, 96'000u, 8'000u, 44'056u}) {
        Resampler cached(rate), computed(rate, 16'000, TapCache::None);
        std::vector<float> a, b;
        // Uneven pieces, so the phase at a call's start varies.
        for (std::size_t i = 0, n = 1; i < input.size(); i += n, n = n % 997 + 331) {
            const auto piece = std::span(input).subspan(i, std::min(n, input.size() - i));
            cached.process(piece, a);
            computed.process(piece, b);
        }
        cached.flush(a);
        computed.flush(b);
        ASSERT_EQ(a.size(), b.size()) << rate;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << rate;
        // The position does not drift: a second of input gives a second of output.
        EXPECT_NEAR(static_cast<double>(a.size()), 16'000.0 * static_cast<double>(input.size()) / rate, 1.0) << rate;
    }
}

TEST(Resampler, An8kHzInputGivesTwoOutputsPerInputSample)
{
    Resampler r(8'000);
    std::vector<float> out;
    std::vector<float> input(800, 0.0f);
    r.process(input, out);
    r.flush(out);
    EXPECT_EQ(out.size(), 1'600u);
}

std::vector<float> resampled_sine(std::uint32_t rate, double freq)
{
    Resampler r(rate);
    std::vector<float> input(rate);   // one second
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    std::vector<float> out;
    r.process(input, out);
    return out;
}

// The component of `x` at `freq` (16 kHz samples), over a whole number of periods.
std::complex<double> component(const std::vector<float>& x, double freq, std::size_t from, std::size_t count)
{
    std::complex<double> acc;
    for (std::size_t n = 0; n < count; ++n)
        acc += static_cast<double>(x[from + n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(n) / 16'000.0);
    return acc * 2.0 / static_cast<double>(count);
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

constexpr std::size_t kSkip = 1'000, kSpan = 8'000;   // past the start-up, 500 periods of 1 kHz

// Measured: pass-band error under 4e-6, residual beside the tone −95 dB at
// 44.1 kHz and below −150 dB at 48 and 96 kHz, images 79 dB down or more.
// The bounds below leave a margin so that only a real regression fails.
TEST(ResamplerQuality, AOneKilohertzSineKeepsItsAmplitudeAndGainsNoSpuriousContent)
{
    for (std::uint32_t rate : {44'100u, 48'000u, 96'000u}) {
        const auto out = resampled_sine(rate, 1'000);
        const auto tone = component(out, 1'000, kSkip, kSpan);
        EXPECT_NEAR(std::abs(tone) / 0.5, 1.0, 1e-4) << rate;
        double residual = 0, signal = 0;
        for (std::size_t n = 0; n < kSpan; ++n) {
            const double fit = std::real(
                tone * std::polar(1.0, 2.0 * std::numbers::pi * 1'000.0 * static_cast<double>(n) / 16'000.0));
            residual += std::pow(out[kSkip + n] - fit, 2);
            signal += fit * fit;
        }
        EXPECT_LT(db(std::sqrt(residual / signal)), -85.0) << rate;
    }
}

TEST(ResamplerQuality, TonesAboveTheOutputBandDoNotFoldBackIntoIt)
{
    const struct {
        std::uint32_t rate;
        double tone, folds_to;
    } cases[] = {{48'000, 12'000, 4'000}, {44'100, 13'000, 3'000}, {96'000, 12'000, 4'000}};
    for (auto c : cases) {
        const auto out = resampled_sine(c.rate, c.tone);
        EXPECT_LT(db(std::abs(component(out, c.folds_to, kSkip, kSpan)) / 0.5), -70.0) << c.rate << " " << c.tone;
    }
}

} // namespace
} // namespace ov::audio
