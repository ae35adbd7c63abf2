/*
 * Converts float samples to 16-bit PCM and lays frames out as bytes, low byte first; make_frame
 * runs to_pcm16 over the samples, and bytes is append_bytes_to on an empty buffer.
 */
#include "core/audio/pcm_frame.hpp"

#include <algorithm>
#include <cmath>

namespace ov::core::audio {

std::int16_t to_pcm16(float value)
{
    // Clamping lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // first.
    if (std::isnan(value))
        return 0;
    const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

PcmFrame make_frame(std::span<const float> samples)
{
    PcmFrame frame;
    frame.samples.resize(samples.size());
    std::transform(samples.begin(), samples.end(), frame.samples.begin(), to_pcm16);
    return frame;
}

void PcmFrame::append_bytes_to(std::vector<std::uint8_t>& out) const
{
    std::size_t at = out.size();
    out.resize(at + byte_size()); // grows geometrically, unlike an exact reserve
    for (std::int16_t s : samples) {
        // Split as unsigned: −2 becomes 0xFFFE and is written as FE, FF.
        const auto u = static_cast<std::uint16_t>(s);
        out[at++] = static_cast<std::uint8_t>(u & 0xff);
        out[at++] = static_cast<std::uint8_t>(u >> 8);
    }
}

std::vector<std::uint8_t> PcmFrame::bytes() const
{
    std::vector<std::uint8_t> out;
    append_bytes_to(out);
    return out;
}

} // namespace ov::core::audio
