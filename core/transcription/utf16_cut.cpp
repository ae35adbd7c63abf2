/*
 * Both cuts step through UTF-8 text one character at a time, adding up UTF-16 units, and return a
 * view into the caller's text, which must outlive it.
 */
#include "core/transcription/utf16_cut.hpp"

#include "core/config/js_text.hpp"

#include <unicode/utf16.h>

namespace ov::core::transcription {

namespace {

std::size_t units_of(char32_t c) { return static_cast<std::size_t>(U16_LENGTH(static_cast<UChar32>(c))); }

} // namespace

std::string_view drop_utf16_units(std::string_view text, std::size_t units)
{
    std::size_t consumed = 0;
    std::size_t i = 0;
    // The last character may overshoot the count: dropping 1 unit from "😀a" leaves "a".
    while (consumed < units && i < text.size())
        consumed += units_of(ov::core::detail::next_char(text, i));
    return text.substr(i);
}

std::string_view first_utf16_units(std::string_view text, std::size_t limit)
{
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        used += units_of(ov::core::detail::next_char(text, next));
        // Checked before `i` moves, so a character that doesn't fit is left out whole: a limit of
        // 1 on "😀a" gives an empty view.
        if (used > limit)
            break;
        i = next;
    }
    return text.substr(0, i);
}

} // namespace ov::core::transcription
