#pragma once

// Trimming white space at both ends of UTF-8 text, by one of two rules that
// differ in two characters: U+0085 (next line) is white space only to
// Unicode, U+FEFF (the byte-order mark) only to JavaScript. Ill-formed bytes
// are never white space and stay as they are.

#include <string>
#include <string_view>

namespace ov::text {

// What JavaScript's String.prototype.trim() removes, as the pages do.
bool is_js_whitespace(char32_t c);
std::string_view trim_js(std::string_view text);

// The Unicode White_Space property, as the service's replies are read.
bool is_unicode_whitespace(char32_t c);
std::string trim_unicode_space(std::string_view text);

} // namespace ov::text
