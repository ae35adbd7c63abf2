#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ov::webview {

// Decodes one whole Brotli stream; a truncated or damaged stream is an error.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(std::span<const std::uint8_t> stored);

} // namespace ov::webview
