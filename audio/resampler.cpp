#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ov::audio {

namespace {

constexpr double kCutoff = 0.96;   // of the narrower band, leaving room for the transition

} // namespace

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate, TapCache cache)
    : table_(kTableSize),
      step_(static_cast<double>(input_rate) / static_cast<double>(output_rate)),
      half_width_(static_cast<std::uint64_t>(std::ceil(kTableUnits * std::max(step_, 1.0)))),
      scale_(kTablePointsPerUnit / std::max(step_, 1.0))
{
    const std::uint64_t common = std::gcd(input_rate, output_rate);
    const std::uint64_t num = input_rate / common;
    phase_count_ = output_rate / common;
    step_whole_ = num / phase_count_;
    step_phase_ = num % phase_count_;
    index_ = half_width_;
    if (cache == TapCache::PerOffset && phase_count_ <= kMaxCachedOffsets)
        cached_.resize(phase_count_);

    const double c = kCutoff / std::max(step_, 1.0);
    const double pi = std::numbers::pi;
    table_[0] = c;
    for (std::size_t k = 1; k < kTableSize; ++k) {
        const double x = static_cast<double>(k) / kTablePointsPerUnit;
        const double sinc = std::sin(pi * kCutoff * x) / (pi * kCutoff * x);
        const double window = 0.5 * (1.0 + std::cos(pi * x / kTableUnits));
        table_[k] = c * sinc * window;
    }
    history_.reserve(4096);
    history_.assign(half_width_, 0.0f);
}

void Resampler::process(std::span<const float> input, std::vector<float>& output)
{
    history_.insert(history_.end(), input.begin(), input.end());
    const auto hw = half_width_;
    // The position plus the half width must lie before the end; the fraction never reaches a whole sample.
    while (index_ + hw < history_.size()) {
        const std::vector<double>& weights = weights_for(phase_);
        const float* at = history_.data() + index_ + 1 - hw;
        // Four running sums let the compiler keep the multiply-adds in flight;
        // the taps count is always even (2 × half width).
        const double* w = weights.data();
        const std::size_t taps = weights.size();
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::size_t i = 0;
        for (; i + 4 <= taps; i += 4) {
            s0 += static_cast<double>(at[i]) * w[i];
            s1 += static_cast<double>(at[i + 1]) * w[i + 1];
            s2 += static_cast<double>(at[i + 2]) * w[i + 2];
            s3 += static_cast<double>(at[i + 3]) * w[i + 3];
        }
        for (; i < taps; ++i)
            s0 += static_cast<double>(at[i]) * w[i];
        output.push_back(static_cast<float>((s0 + s1) + (s2 + s3)));
        index_ += step_whole_;
        phase_ += step_phase_;
        if (phase_ >= phase_count_) {
            phase_ -= phase_count_;
            ++index_;
        }
    }
    if (index_ > hw) {
        const auto used = index_ - hw;
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(used));
        index_ -= used;
    }
}

// The taps depend only on the fractional offset, which cycles through the
// phases, so each phase's taps are computed once.
const std::vector<double>& Resampler::weights_for(std::uint64_t phase)
{
    const double offset = -static_cast<double>(phase) / static_cast<double>(phase_count_);
    if (!cached_.empty()) {
        auto& weights = cached_[phase];
        if (weights.empty())
            fill_weights(offset, weights);
        return weights;
    }
    if (phase != weights_phase_) {
        fill_weights(offset, weights_);
        weights_phase_ = phase;
    }
    return weights_;
}

void Resampler::fill_weights(double offset, std::vector<double>& weights) const
{
    const auto hw = static_cast<std::int64_t>(half_width_);
    weights.resize(2 * half_width_);
    for (std::int64_t i = 1 - hw; i <= hw; ++i) {
        const double t = std::fabs(static_cast<double>(i) + offset) * scale_;
        // t is never negative: a signed conversion gives the same integer part, and faster.
        const auto k = static_cast<std::size_t>(static_cast<std::int64_t>(t));
        weights[static_cast<std::size_t>(i + hw - 1)] =
            k + 1 < kTableSize ? table_[k] + (table_[k + 1] - table_[k]) * (t - static_cast<double>(k)) : 0.0;
    }
}

void Resampler::flush(std::vector<float>& output)
{
    const std::vector<float> zeros(half_width_, 0.0f);
    process(zeros, output);
}

} // namespace ov::audio
