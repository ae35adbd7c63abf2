#pragma once

// Small PNG and Base64 texts for the share tests, made with the same libraries
// the product reads them with.

#include <png.h>
#include <sodium.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::app::commands::test {

// `pixels` holds one sample set per pixel in `format` (PNG_FORMAT_RGBA, _GRAY, _RGB, …).
inline std::vector<std::uint8_t> encode_png(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t format)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("PNG size");
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr))
        throw std::runtime_error("PNG write");
    out.resize(size);
    return out;
}

inline std::string base64(const std::vector<std::uint8_t>& bytes)
{
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);   // the terminating NUL
    return out;
}

inline std::string png_data_url(const std::vector<std::uint8_t>& png)
{
    return "data:image/png;base64," + base64(png);
}

} // namespace ov::app::commands::test
