#pragma once

// The images the share commands are handed: strict Base64 and PNG decoding
// to 8-bit RGBA, each within a size bound. No GTK, no files.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace ov::app::commands {

// The most a saved file, or a copied PNG, may decode to.
inline constexpr std::size_t kMaxShareBytes = 64 * 1024 * 1024;
// Decoded pixels are four bytes each: a tiny PNG may declare a huge canvas.
inline constexpr std::uint32_t kMaxImageSide = 16384;
inline constexpr std::size_t kMaxImagePixelBytes = 256 * 1024 * 1024;

struct RgbaImage {
    std::vector<std::uint8_t> pixels; // 8-bit RGBA, rows top to bottom, no padding
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

enum class DecodeProblem { Undecodable, TooLarge };

// Standard padded Base64 only: no white space, no URL-safe letters, exact
// padding and zero trailing bits.
std::expected<std::vector<std::uint8_t>, DecodeProblem> decode_base64_strict(std::string_view text,
                                                                             std::size_t max_bytes);
// Any PNG colour type and bit depth as 8-bit RGBA; anything else is Undecodable,
// and so is a PNG whose declared canvas is more than its data could fill.
std::expected<RgbaImage, DecodeProblem> decode_png(std::span<const std::uint8_t> bytes);

} // namespace ov::app::commands
