#include "core/text/utf16.hpp"

#include "core/text/utf8.hpp"

#include <unicode/utf16.h>

namespace ov::text {

namespace {

std::size_t units_of(char32_t c)
{
    return static_cast<std::size_t>(U16_LENGTH(static_cast<UChar32>(c)));
}

} // namespace

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for_each_char(text, [&](char32_t c) { units += units_of(c); });
    return units;
}

std::string_view drop_utf16_units(std::string_view text, std::size_t units)
{
    std::size_t consumed = 0;
    std::size_t i = 0;
    while (consumed < units && i < text.size())
        consumed += units_of(next_char(text, i));
    return text.substr(i);
}

std::string_view first_utf16_units(std::string_view text, std::size_t limit)
{
    std::size_t used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        used += units_of(next_char(text, next));
        if (used > limit)
            break;
        i = next;
    }
    return text.substr(0, i);
}

} // namespace ov::text
