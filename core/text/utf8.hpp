#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ov::text {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Decodes the character at `i` and advances `i` past it; U+FFFD for ill-formed bytes.
char32_t next_char(std::string_view text, std::size_t& i);

// Decodes the character that ends just before `end` and moves `end` to its start.
char32_t previous_char(std::string_view text, std::size_t& end);

// Calls `fn(char32_t)` for each character; ill-formed bytes give U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn)
{
    std::size_t i = 0;
    while (i < text.size())
        fn(next_char(text, i));
}

// The first `count` characters (Unicode scalar values) of `text`.
std::string_view first_characters(std::string_view text, std::size_t count);

} // namespace ov::text
