#pragma once

#include <string>
#include <string_view>

namespace ov::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Full Unicode lower-casing (one character may become several), locale-independent.
std::string to_lower(std::string_view text);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

} // namespace ov::text
