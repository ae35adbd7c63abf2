#pragma once

#include <string>
#include <string_view>

namespace ov::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

} // namespace ov::text
