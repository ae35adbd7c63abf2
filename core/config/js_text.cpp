#include "core/config/js_text.hpp"

#include "core/text/trim.hpp"

#include <array>

namespace ov::core {

namespace {

constexpr std::array<std::string_view, 3> kUnsafeKeys{"__proto__", "prototype", "constructor"};

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::optional<std::string> reject_js_unsafe_key(std::string_view key)
{
    const auto trimmed = ov::text::trim_js(key);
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

} // namespace ov::core
