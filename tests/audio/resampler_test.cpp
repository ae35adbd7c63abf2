#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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

TEST(Resampler, An8kHzInputGivesTwoOutputsPerInputSample)
{
    Resampler r(8'000);
    std::vector<float> out;
    std::vector<float> input(800, 0.0f);
    r.process(input, out);
    r.flush(out);
    EXPECT_EQ(out.size(), 1'600u);
}

// Amplitude of `freq` in `x` at 16 kHz (one DFT bin over a whole number of periods).
double amplitude(const std::vector<float>& x, double freq, std::size_t from, std::size_t count)
{
    std::complex<double> acc;
    for (std::size_t n = 0; n < count; ++n)
        acc += static_cast<double>(x[from + n]) *
               std::polar(1.0, -2.0 * std::numbers::pi * freq * static_cast<double>(n) / 16'000.0);
    return 2.0 * std::abs(acc) / static_cast<double>(count);
}

struct QualityCase {
    std::uint32_t rate;
    double tone;                 // Hz; above 8 kHz its images must be rejected
    double min_gain, max_gain;   // output amplitude over input amplitude
    double alias_freq;           // where a badly filtered tone would fold to
};

// Measured once with margin: pass-band gain of a 1 kHz sine within ±0.5 %,
// and a tone above the output band folding back at least 60 dB down.
TEST(ResamplerQuality, PassBandIsFlatAndImagesAreRejected)
{
    const QualityCase cases[] = {
        {48'000, 1'000, 0.995, 1.005, 1'000},
        {44'100, 1'000, 0.995, 1.005, 1'000},
        {96'000, 1'000, 0.995, 1.005, 1'000},
        {48'000, 12'000, 0.0, 0.001, 4'000},   // 12 kHz would fold to 4 kHz
        {44'100, 13'000, 0.0, 0.001, 3'000},
    };
    for (auto c : cases) {
        Resampler r(c.rate);
        std::vector<float> input(c.rate);   // one second
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(
                0.5 * std::sin(2.0 * std::numbers::pi * c.tone * static_cast<double>(i) / c.rate));
        std::vector<float> out;
        r.process(input, out);
        ASSERT_GT(out.size(), 8'000u);
        const double measured = amplitude(out, c.alias_freq, 1'000, 4'000) / 0.5;
        EXPECT_GE(measured, c.min_gain) << c.rate << " Hz input, " << c.tone << " Hz tone";
        EXPECT_LE(measured, c.max_gain) << c.rate << " Hz input, " << c.tone << " Hz tone";
    }
}

} // namespace
} // namespace ov::audio
