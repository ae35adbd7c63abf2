#pragma once
// Text rules shared by the settings reader and the commands that take keys
// and texts from the pages. All texts are UTF-8.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::core {

// True for the white-space characters that trimming removes (U+0085 is not one).
bool is_js_whitespace(char32_t c);

// `text` without leading and trailing white space.
std::string_view trim_js(std::string_view text);

// A map key taken from user or application data, trimmed; nothing for the
// empty key and for "__proto__", "prototype" and "constructor".
std::optional<std::string> reject_js_unsafe_key(std::string_view key);

// "#" and six ASCII hexadecimal digits, nothing else.
bool is_valid_hex_colour(std::string_view text);

// The number of UTF-16 code units `text` takes.
std::size_t utf16_length(std::string_view text);

// The first `count` characters (Unicode scalar values) of `text`.
std::string_view first_characters(std::string_view text, std::size_t count);

// The full default Unicode lower-case mapping, final sigma included.
std::string unicode_lower(std::string_view text);

// Calls `fn(char32_t)` for each character; ill-formed bytes give U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn);

namespace detail {
// Decodes the character at `i`, advances `i`; U+FFFD for ill-formed bytes.
char32_t next_char(std::string_view text, std::size_t& i);
} // namespace detail

template <class Fn>
void for_each_char(std::string_view text, Fn&& fn)
{
    std::size_t i = 0;
    while (i < text.size())
        fn(detail::next_char(text, i));
}

} // namespace ov::core
