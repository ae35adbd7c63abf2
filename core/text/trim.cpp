/*
 * Trims by decoding one character at a time from each end until the given predicate fails; the two
 * public trims differ in that predicate and in returning a view or a copy.
 */
#include "core/text/trim.hpp"

#include "core/text/utf8.hpp"

#include <unicode/uchar.h>

namespace ov::text {

namespace {

// `text` without the characters at either end for which `is_space` holds.
template <class IsSpace>
std::string_view trim_by(std::string_view text, IsSpace is_space)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        // The step is made on a copy, so the first character that is not a space stays in the
        // result.
        std::size_t next = begin;
        if (!is_space(next_char(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    // Stopping at `begin` makes text of nothing but white space come out empty.
    while (end > begin) {
        std::size_t previous = end;
        if (!is_space(previous_char(text, previous)))
            break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

} // namespace

bool is_js_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_js(std::string_view text)
{
    // The result points into `text`, so it is valid only as long as the caller's bytes are.
    return trim_by(text, is_js_whitespace);
}

bool is_unicode_whitespace(char32_t c)
{
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trim_unicode_space(std::string_view text)
{
    return std::string(trim_by(text, is_unicode_whitespace));
}

} // namespace ov::text
