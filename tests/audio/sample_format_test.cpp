#include "core/audio/pcm_frame.hpp"
#include "audio/sample_format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace ov::audio {
namespace {

using ov::core::audio::PcmFrame;
using ov::core::audio::to_pcm16;

template <class T>
std::vector<std::byte> bytes_of(std::initializer_list<T> values)
{
    std::vector<std::byte> out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

struct ConversionCase {
    SampleFormat format;
    std::vector<std::byte> sample;
    float expected;
};

TEST(SampleConversion, EveryFormatMapsItsEdgesAndCentreOntoTheFloatRange)
{
    const ConversionCase cases[] = {
        {SampleFormat::I8, bytes_of<std::int8_t>({-128}), -1.0f},
        {SampleFormat::I8, bytes_of<std::int8_t>({64}), 0.5f},
        {SampleFormat::U8, bytes_of<std::uint8_t>({128}), 0.0f},
        {SampleFormat::U8, bytes_of<std::uint8_t>({0}), -1.0f},
        {SampleFormat::U8, bytes_of<std::uint8_t>({255}), 127.0f / 128},
        {SampleFormat::I16, bytes_of<std::int16_t>({-32768}), -1.0f},
        {SampleFormat::I16, bytes_of<std::int16_t>({16384}), 0.5f},
        {SampleFormat::U16, bytes_of<std::uint16_t>({0}), -1.0f},
        {SampleFormat::U16, bytes_of<std::uint16_t>({32768}), 0.0f},
        {SampleFormat::I24, bytes_of<std::int32_t>({-8'388'608}), -1.0f},
        {SampleFormat::I24, bytes_of<std::int32_t>({4'194'304}), 0.5f},
        {SampleFormat::U24, bytes_of<std::uint32_t>({8'388'608}), 0.0f},
        {SampleFormat::U24, bytes_of<std::uint32_t>({0}), -1.0f},
        {SampleFormat::I32, bytes_of<std::int32_t>({std::numeric_limits<std::int32_t>::min()}), -1.0f},
        {SampleFormat::U32, bytes_of<std::uint32_t>({2'147'483'648u}), 0.0f},
        {SampleFormat::U32, bytes_of<std::uint32_t>({0}), -1.0f},
        {SampleFormat::I64, bytes_of<std::int64_t>({std::numeric_limits<std::int64_t>::min()}), -1.0f},
        {SampleFormat::I64, bytes_of<std::int64_t>({std::int64_t{1} << 62}), 0.5f},
        {SampleFormat::U64, bytes_of<std::uint64_t>({std::uint64_t{1} << 63}), 0.0f},
        {SampleFormat::U64, bytes_of<std::uint64_t>({0}), -1.0f},
        {SampleFormat::F32, bytes_of<float>({1.5f}), 1.5f},
        {SampleFormat::F64, bytes_of<double>({-0.25}), -0.25f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(sample_to_f32(c.format, c.sample.data()), c.expected) << to_string(c.format);
}

TEST(SampleConversion, NamesRoundTripForAllTwelveFormats)
{
    for (auto name : {"i8", "u8", "i16", "u16", "i24", "u24", "i32", "u32", "i64", "u64", "f32", "f64"}) {
        auto format = parse_sample_format(name);
        ASSERT_TRUE(format) << name;
        EXPECT_EQ(to_string(*format), name);
    }
    EXPECT_FALSE(parse_sample_format("dsd_u8"));
}

TEST(MonoMix, StereoFramesAreAveragedAndThePeakCoversEveryChannel)
{
    PeakMeter peak;
    auto block = bytes_of<std::int16_t>({32767, -32768, 100, 100});
    auto mono = mix_to_mono(SampleFormat::I16, block, 2, peak);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_FLOAT_EQ(mono[0], (32767.0f - 32768.0f) / 32768.0f / 2.0f);
    EXPECT_FLOAT_EQ(mono[1], 100.0f / 32768.0f);
    EXPECT_FLOAT_EQ(peak.value(), 1.0f);
}

TEST(MonoMix, APartialLastFrameIsStillDividedByTheChannelCount)
{
    PeakMeter peak;
    auto block = bytes_of<float>({0.2f, 0.4f, 0.6f});
    auto mono = mix_to_mono(SampleFormat::F32, block, 2, peak);
    ASSERT_EQ(mono.size(), 2u);
    EXPECT_FLOAT_EQ(mono[1], 0.3f);
}

TEST(MonoMix, AnEmptyBlockGivesAnEmptyChunk)
{
    PeakMeter peak;
    EXPECT_TRUE(mix_to_mono(SampleFormat::F32, {}, 2, peak).empty());
}

TEST(PeakMeter, IsNeverLowered)
{
    PeakMeter peak;
    peak.raise(0.5f);
    peak.raise(0.25f);
    EXPECT_FLOAT_EQ(peak.value(), 0.5f);
    peak.raise(0.75f);
    EXPECT_FLOAT_EQ(peak.value(), 0.75f);
}

TEST(Pcm16, ClampsScalesAndTruncates)
{
    const std::pair<float, std::int16_t> cases[] = {
        {1.5f, 32767}, {1.0f, 32767}, {-1.0f, -32767}, {-3.0f, -32767},
        {0.0f, 0},     {0.5f, 16383}, {-0.5f, -16383}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(to_pcm16(in), out) << in;
}

TEST(PcmFrame, BytesAreLittleEndian)
{
    PcmFrame frame{{0x0102, -2}};
    EXPECT_EQ(frame.bytes(), (std::vector<std::uint8_t>{0x02, 0x01, 0xfe, 0xff}));
}

} // namespace
} // namespace ov::audio
