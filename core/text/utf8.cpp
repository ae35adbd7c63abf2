/*
 * Checks, repairs and steps through UTF-8 with ICU's macros. `next_char` and `previous_char`
 * decode one character and move the caller's index across it, which lets loops walk from either
 * end; an ill-formed sequence reads as U+FFFD, and the bytes themselves stay untouched.
 */
#include "core/text/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unicode/ustring.h>

#include <climits>

namespace ov::text {

bool is_valid_utf8(std::string_view bytes)
{
    // ICU takes lengths as `int32_t`, so longer input is refused before the cast could change its
    // size.
    if (bytes.size() > INT32_MAX)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // Pre-flighting only measures; invalid input reports U_INVALID_CHAR_FOUND.
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // With no destination buffer, well-formed text ends in the overflow status, or in the
    // not-terminated warning when it is empty; both mean valid.
    return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

std::string to_valid_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD"; // U+FFFD for each ill-formed sequence
        else
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

char32_t next_char(std::string_view text, std::size_t& i)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    // The macro reads a byte before any bounds check, so `i` must be below the text's size.
    U8_NEXT(s, pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

char32_t previous_char(std::string_view text, std::size_t& end)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto pos = static_cast<int32_t>(end);
    UChar32 c = 0;
    // Likewise `end` must be above 0 here, since the byte before it is read at once.
    U8_PREV(s, 0, pos, c);
    end = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    // Counts code points, not bytes; text with fewer than `count` comes back whole.
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        (void)next_char(text, i);
    return text.substr(0, i);
}

} // namespace ov::text
