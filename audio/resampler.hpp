#pragma once

// Windowed-sinc conversion of a device rate to 16 kHz, streaming: each call
// takes the next input samples and appends every output they make possible.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace ov::audio {

class Resampler {
public:
    static constexpr int kTablePointsPerUnit = 32;
    static constexpr int kTableUnits = 24;
    static constexpr std::size_t kTableSize = kTablePointsPerUnit * kTableUnits + 1;   // 769

    explicit Resampler(std::uint32_t input_rate, std::uint32_t output_rate = 16'000);

    void process(std::span<const float> input, std::vector<float>& output);
    // Feeds `half_width()` zeros so the last real input sample reaches the output.
    void flush(std::vector<float>& output);

    std::uint64_t half_width() const { return half_width_; }
    double step() const { return step_; }
    double cutoff() const { return table_[0]; }

private:
    void fill_weights(double offset);

    std::vector<double> table_;
    std::vector<double> weights_;
    double weights_offset_ = std::numeric_limits<double>::quiet_NaN();
    std::vector<float> history_;
    double step_;
    std::uint64_t half_width_;
    double scale_;
    double position_;
};

} // namespace ov::audio
