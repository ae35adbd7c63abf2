/*
 * Builds a key byte by byte from the lower-cased identifier, so "org.gnome.Nautilus" gives
 * "org-gnome-nautilus".
 */
#include "core/desktop/focused_app.hpp"

#include "core/text/case.hpp"
#include "core/text/utf8.hpp"

namespace ov::core::desktop {

std::optional<std::string> normalize_app_id(std::string_view text)
{
    const std::string lower = ov::text::unicode_lower(text);
    std::string result;
    result.reserve(lower.size());
    for (const char c : lower) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Bytes of a non-ASCII character all fail this test and share one hyphen; the checks below
        // prevent leading and doubled ones.
        if (kept)
            result.push_back(c);
        else if (!result.empty() && result.back() != '-')
            result.push_back('-');
    }
    while (!result.empty() && result.back() == '-')
        result.pop_back();
    if (result.empty())
        return std::nullopt;
    return result;
}

} // namespace ov::core::desktop
