#pragma once

// Windowed-sinc conversion of a device rate to 16 kHz, streaming: each call
// takes the next input samples and appends every output they make possible.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ov::audio {

// Whether the taps of each fractional offset are kept once computed; the
// output is the same either way.
enum class TapCache { PerOffset, None };

class Resampler {
public:
    static constexpr int kTablePointsPerUnit = 32;
    static constexpr int kTableUnits = 24;
    static constexpr std::size_t kTableSize = kTablePointsPerUnit * kTableUnits + 1;   // 769
    // Rates whose offsets cycle through more values than this compute taps as they go.
    static constexpr std::uint32_t kMaxCachedOffsets = 2048;

    explicit Resampler(std::uint32_t input_rate, std::uint32_t output_rate = 16'000,
                       TapCache cache = TapCache::PerOffset);

    void process(std::span<const float> input, std::vector<float>& output);
    // Feeds `half_width()` zeros so the last real input sample reaches the output.
    void flush(std::vector<float>& output);

    std::uint64_t half_width() const { return half_width_; }
    double step() const { return step_; }
    double cutoff() const { return table_[0]; }

private:
    const std::vector<double>& weights_for(std::uint64_t phase);
    void fill_weights(double offset, std::vector<double>& weights) const;

    std::vector<double> table_;
    std::vector<float> history_;
    // The read position is index_ + phase_ / phase_count_, kept exact so the
    // offsets repeat: phase_count_ distinct ones (160 at 44.1 kHz).
    std::uint64_t step_whole_;
    std::uint64_t step_phase_;
    std::uint64_t phase_count_;
    std::uint64_t index_;
    std::uint64_t phase_ = 0;
    double step_;
    std::uint64_t half_width_;
    double scale_;
    std::vector<std::vector<double>> cached_;   // by phase; empty vectors not computed yet
    std::vector<double> weights_;               // without a cache: the last phase's taps
    std::uint64_t weights_phase_ = std::numeric_limits<std::uint64_t>::max();
};

} // namespace ov::audio
