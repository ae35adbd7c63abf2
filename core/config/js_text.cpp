#include "core/config/js_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

namespace ov::core {

namespace {

constexpr std::array<std::string_view, 3> kUnsafeKeys{"__proto__", "prototype", "constructor"};

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decodes the character that ends just before `end`; moves `end` to its start.
char32_t prev_char(std::string_view text, std::size_t& end)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(end);
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    end = static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

} // namespace

namespace detail {

char32_t next_char(std::string_view text, std::size_t& i)
{
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto pos = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s, pos, length, c);
    i = static_cast<std::size_t>(pos);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

} // namespace detail

bool is_js_whitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_js(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_js_whitespace(detail::next_char(text, next)))
            break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t prev = end;
        if (!is_js_whitespace(prev_char(text, prev)))
            break;
        end = prev;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> reject_js_unsafe_key(std::string_view key)
{
    const auto trimmed = trim_js(key);
    if (trimmed.empty())
        return std::nullopt;
    for (auto unsafe : kUnsafeKeys) {
        if (trimmed == unsafe)
            return std::nullopt;
    }
    return std::string(trimmed);
}

bool is_valid_hex_colour(std::string_view text)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (!is_hex_digit(text[i]))
            return false;
    }
    return true;
}

std::size_t utf16_length(std::string_view text)
{
    std::size_t units = 0;
    for_each_char(text, [&](char32_t c) { units += c >= 0x10000 ? 2 : 1; });
    return units;
}

std::string_view first_characters(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        (void)detail::next_char(text, i);
    return text.substr(0, i);
}

std::string unicode_lower(std::string_view text)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace ov::core
