#pragma once

// The device sample formats a microphone can deliver and their conversion to
// mono f32, the one form the capture worker takes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ov::audio {

enum class SampleFormat { I8, U8, I16, U16, I24, U24, I32, U32, I64, U64, F32, F64 };

// The lower-case names ("i16", "f32") used in stream descriptions.
std::string_view to_string(SampleFormat format);
std::optional<SampleFormat> parse_sample_format(std::string_view name);
std::size_t bytes_per_sample(SampleFormat format);   // i24/u24 sit in 32-bit containers

// One device sample to f32. The integer is widened to f32 first and then scaled
// in f32; unsigned formats are re-centred by flipping their top bit.
float sample_to_f32(SampleFormat format, const std::byte* sample);

// The largest absolute sample value seen since a stream started; never lowered.
// Kept as the bits of an f32 so the stream thread updates it without a lock.
class PeakMeter {
public:
    void raise(float value);
    float value() const;

private:
    std::atomic<std::uint32_t> bits_{0};
};

// One interleaved block of native-endian device samples of `channels` channels
// turned into one mono value per frame (the mean of its channels; a last
// partial frame is still divided by `channels`). Raises `peak` to the block's
// largest absolute converted value over every channel.
std::vector<float> mix_to_mono(SampleFormat format, std::span<const std::byte> block, unsigned channels,
                               PeakMeter& peak);

} // namespace ov::audio
