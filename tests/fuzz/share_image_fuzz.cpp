// The images the pages hand the share commands: a PNG, and the same bytes as
// the strict Base64 of one.

#include "app/commands/share_image.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::app::commands;
    if (const auto image = decode_png(std::span(data, size)))
        if (image->pixels.size() != std::size_t{image->width} * image->height * 4)
            std::abort();
    if (const auto bytes =
            decode_base64_strict(std::string_view(reinterpret_cast<const char*>(data), size), kMaxShareBytes))
        (void)decode_png(*bytes);
    return 0;
}
