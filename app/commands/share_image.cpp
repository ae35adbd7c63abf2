#include "app/commands/share_image.hpp"

#include <png.h>
#include <sodium.h>

#include <algorithm>

namespace ov::app::commands {

namespace {

constexpr std::uint64_t kMaxDeflateRatio = 1032;

// libsodium reads every byte from 0x80 up as a letter, so the alphabet is
// checked first: letters, digits, "+" and "/", then at most two "=" at the end.
bool in_base64_alphabet(std::string_view text)
{
    const auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    const std::size_t body = text.find_last_not_of('=') + 1;
    return text.size() - body <= 2 &&
           std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body), letter);
}

} // namespace

std::expected<std::vector<std::uint8_t>, DecodeProblem> decode_base64_strict(std::string_view text,
                                                                             std::size_t max_bytes)
{
    if (text.size() % 4 != 0 || !in_base64_alphabet(text))
        return std::unexpected(DecodeProblem::Undecodable);
    std::size_t decoded = text.size() / 4 * 3;
    if (!text.empty() && text.back() == '=')
        decoded -= text.ends_with("==") ? 2 : 1;
    if (decoded > max_bytes)
        return std::unexpected(DecodeProblem::TooLarge);
    // An empty buffer has no storage: libsodium would be handed null to copy into.
    if (text.empty())
        return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    std::size_t length = 0;
    // Without an end pointer or characters to ignore, libsodium refuses anything
    // but the whole text in canonical padded form.
    if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                            sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(DecodeProblem::Undecodable);
    bytes.resize(length);
    return bytes;
}

std::expected<RgbaImage, DecodeProblem> decode_png(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return std::unexpected(DecodeProblem::Undecodable);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(DecodeProblem::Undecodable);
    const std::uint64_t pixel_bytes = std::uint64_t{image.width} * image.height * 4;
    if (image.width > kMaxImageSide || image.height > kMaxImageSide || pixel_bytes > kMaxImagePixelBytes) {
        png_image_free(&image);
        return std::unexpected(DecodeProblem::TooLarge);
    }
    // Each row holds a filter byte and at least a bit per pixel, and deflate
    // packs at most 1032 bytes into one: a canvas the file's data cannot fill
    // is refused before its pixels are allocated.
    const std::uint64_t least_data = std::uint64_t{image.height} * (1 + (std::uint64_t{image.width} + 7) / 8);
    if (least_data > std::uint64_t{bytes.size()} * kMaxDeflateRatio) {
        png_image_free(&image);
        return std::unexpected(DecodeProblem::Undecodable);
    }
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{.pixels = std::vector<std::uint8_t>(pixel_bytes), .width = image.width, .height = image.height};
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
        return std::unexpected(DecodeProblem::Undecodable);
    return out;
}

} // namespace ov::app::commands
