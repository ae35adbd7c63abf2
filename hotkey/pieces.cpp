/*
 * Cuts hotkey texts into pieces at "+" and trims Unicode white space from them. The results are
 * views into the caller's text, which must outlive them.
 */
#include "hotkey/pieces.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ov::hotkey::detail {

std::vector<std::string_view> split_at_plus(std::string_view text)
{
    // There is at least one piece: "" gives one empty piece, and "A++B" gives "A", "" and "B".
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto plus = text.find('+', start);
        pieces.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos)
            return pieces;
        start = plus + 1;
    }
}

std::string_view trim_white_space(std::string_view text)
{
    const auto* data = text.data();
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        // A negative `c` marks malformed UTF-8; trimming stops there and the bytes stay in the
        // piece.
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        begin = next;
    }
    std::int32_t end = length;
    // Stopping at `begin` makes a text of nothing but white space an empty view, which
    // trimmed_pieces drops.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(data, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::vector<std::string_view> trimmed_pieces(std::string_view text)
{
    std::vector<std::string_view> pieces;
    for (auto piece : split_at_plus(text))
        if (auto trimmed = trim_white_space(piece); !trimmed.empty())
            pieces.push_back(trimmed);
    return pieces;
}

} // namespace ov::hotkey::detail
