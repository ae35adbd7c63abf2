/*
 * Measures, cuts and converts text between UTF-8 and UTF-16. The UTF-8 side walks whole characters
 * and adds up their units, so cuts fall on character boundaries and return views into the input.
 * The UTF-16 side shares one decoder that passes lone surrogates on, and each caller decides
 * whether to replace them or to give up.
 */
#include "core/text/utf16.hpp"

#include "core/text/utf8.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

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
    // Counting stops once `units` is reached or passed: dropping 2 units from "a😀b" consumes 1 + 2
    // = 3 and leaves "b".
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
        // `i` moves only after the character is known to fit: "a😀b" with limit 2 gives "a", with
        // limit 3 "a😀".
        if (used > limit)
            break;
        i = next;
    }
    return text.substr(0, i);
}

std::u16string utf8_to_utf16(std::string_view text)
{
    std::u16string units;
    // Enough for any input: one to three bytes make one unit, four bytes make two.
    units.reserve(text.size());
    for_each_char(text, [&](char32_t c) {
        if (c > 0xFFFF) {
            units.push_back(static_cast<char16_t>(U16_LEAD(c)));
            units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    });
    return units;
}

namespace {

// Decodes `units` and hands every character to `fn`; an unpaired surrogate is
// handed over as itself, for the caller to judge.
template <class Fn>
void for_each_utf16_char(std::u16string_view units, Fn&& fn)
{
    std::size_t i = 0;
    while (i < units.size()) {
        UChar32 c = 0;
        U16_NEXT(units.data(), i, units.size(), c);
        fn(static_cast<char32_t>(c));
    }
}

void append_utf8(std::string& out, char32_t c)
{
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    // This macro checks nothing, so callers must keep surrogates out; they would be written as
    // ill-formed UTF-8.
    U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
    out.append(bytes, length);
}

} // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    for_each_utf16_char(units, [&](char32_t c) { append_utf8(out, U_IS_SURROGATE(c) ? U'\uFFFD' : c); });
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units)
{
    std::string out;
    out.reserve(units.size());
    bool valid = true;
    for_each_utf16_char(units, [&](char32_t c) {
        // A proper pair arrives already joined, so a surrogate here is a lone one. The walk cannot
        // be stopped from inside, so the rest is still read and the text then discarded.
        if (U_IS_SURROGATE(c))
            valid = false;
        else
            append_utf8(out, c);
    });
    if (!valid)
        return std::nullopt;
    return out;
}

std::optional<std::size_t> utf16_position_of_character(std::u16string_view units, std::size_t characters)
{
    std::size_t position = 0;
    for (std::size_t step = 0; step < characters; ++step) {
        if (position >= units.size())
            return std::nullopt;
        position += U16_IS_LEAD(units[position]) ? 2 : 1;
    }
    // A high surrogate counts as two units without a look at the next one, so one at the very end
    // puts `position` past the text.
    if (position > units.size())
        return std::nullopt;
    return position;
}

} // namespace ov::text
