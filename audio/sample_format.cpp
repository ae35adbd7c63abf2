/*
 * Decodes raw device samples into f32, averages them per frame into mono and keeps a running peak;
 * it also maps formats to and from their names. Mixing takes its stride from the byte width of the
 * format, decodes each sample at that stride and passes the block's largest magnitude to the
 * meter.
 */
#include "audio/sample_format.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

namespace ov::audio {

namespace {

// Serves both directions of the name lookup. A format without an entry here would print as
// "unknown" and could not be parsed.
constexpr std::array kNames{
    std::pair{SampleFormat::I8, "i8"},   std::pair{SampleFormat::U8, "u8"},   std::pair{SampleFormat::I16, "i16"},
    std::pair{SampleFormat::U16, "u16"}, std::pair{SampleFormat::I24, "i24"}, std::pair{SampleFormat::U24, "u24"},
    std::pair{SampleFormat::I32, "i32"}, std::pair{SampleFormat::U32, "u32"}, std::pair{SampleFormat::I64, "i64"},
    std::pair{SampleFormat::U64, "u64"}, std::pair{SampleFormat::F32, "f32"}, std::pair{SampleFormat::F64, "f64"},
};

template <class T>
T load(const std::byte* p)
{
    T value;
    // Copying the bytes avoids a misaligned read, since a block is only known to be a run of
    // bytes. The caller must have sizeof(T) bytes at `p`.
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Signed integer in [−2^(bits−1), 2^(bits−1)) scaled by 2^−(bits−1), in f32.
template <class Signed>
float scaled(Signed value, int bits)
{
    // The factor is a power of two: for 16 bits, −32768 becomes −1.0 and 16384 becomes 0.5.
    // Widening can round up, so the largest i32 becomes exactly 1.0.
    return static_cast<float>(value) * std::ldexp(1.0f, -(bits - 1));
}

} // namespace

std::string_view to_string(SampleFormat format)
{
    for (auto [f, name] : kNames)
        if (f == format)
            return name;
    return "unknown";
}

std::optional<SampleFormat> parse_sample_format(std::string_view name)
{
    for (auto [f, n] : kNames)
        if (name == n)
            return f;
    return std::nullopt;
}

std::size_t bytes_per_sample(SampleFormat format)
{
    switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24:
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    }
    return 4;
}

float sample_to_f32(SampleFormat format, const std::byte* p)
{
    switch (format) {
    case SampleFormat::I8: return scaled(load<std::int8_t>(p), 8);
    // Flipping the top bit moves the midpoint to zero: 0x80 becomes 0 and 0x00 becomes −128, which
    // scales to −1.0.
    case SampleFormat::U8: return scaled(static_cast<std::int8_t>(load<std::uint8_t>(p) ^ 0x80u), 8);
    case SampleFormat::I16: return scaled(load<std::int16_t>(p), 16);
    case SampleFormat::U16: return scaled(static_cast<std::int16_t>(load<std::uint16_t>(p) ^ 0x8000u), 16);
    // Expects the container to be sign-extended, as all 32 bits are read as the value; 4194304
    // gives 0.5.
    case SampleFormat::I24: return scaled(load<std::int32_t>(p), 24);
    // 24 bits in a 32-bit container: the top bit of the 24 is the one to flip.
    case SampleFormat::U24: return scaled(static_cast<std::int32_t>(load<std::uint32_t>(p)) - 8'388'608, 24);
    case SampleFormat::I32: return scaled(load<std::int32_t>(p), 32);
    case SampleFormat::U32: return scaled(static_cast<std::int32_t>(load<std::uint32_t>(p) ^ 0x8000'0000u), 32);
    case SampleFormat::I64: return scaled(load<std::int64_t>(p), 64);
    case SampleFormat::U64:
        return scaled(static_cast<std::int64_t>(load<std::uint64_t>(p) ^ 0x8000'0000'0000'0000ull), 64);
    case SampleFormat::F32: return load<float>(p);
    case SampleFormat::F64: return static_cast<float>(load<double>(p));
    }
    return 0.0f;
}

// `value` must not be negative: its sign bit would rank it above every positive value.
void PeakMeter::raise(float value)
{
    // Non-negative floats order like their bit patterns, so an integer max will do.
    const std::uint32_t wanted = std::bit_cast<std::uint32_t>(value);
    std::uint32_t current = bits_.load(std::memory_order_relaxed);
    // A failed exchange reloads `current`, so the loop retries only while the new value is still
    // larger than what another thread stored.
    while (wanted > current && !bits_.compare_exchange_weak(current, wanted, std::memory_order_relaxed)) {
    }
}

float PeakMeter::value() const
{
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

std::vector<float> mix_to_mono(SampleFormat format, std::span<const std::byte> block, unsigned channels,
                               PeakMeter& peak)
{
    const std::size_t width = bytes_per_sample(format);
    // Bytes at the end that do not fill a whole sample are dropped.
    const std::size_t samples = block.size() / width;
    // Zero channels count as one; otherwise the loop would never advance and the mean would divide
    // by zero.
    const std::size_t c = channels == 0 ? 1 : channels;
    std::vector<float> mono;
    // Rounds up for a partial frame: 5 samples in 2 channels make 3 values.
    mono.reserve((samples + c - 1) / c);
    float largest = 0.0f;
    for (std::size_t first = 0; first < samples; first += c) {
        float sum = 0.0f;
        for (std::size_t i = first; i < samples && i < first + c; ++i) {
            const float value = sample_to_f32(format, block.data() + i * width);
            sum += value;
            largest = std::max(largest, std::fabs(value));
        }
        mono.push_back(sum / static_cast<float>(c));
    }
    peak.raise(largest);
    return mono;
}

} // namespace ov::audio
