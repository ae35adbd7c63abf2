/*
 * Cleans, splits and joins the comma-separated texts in which desktops report layouts, variants
 * and options.
 */
#include "platform/layout/keyboard_layout.hpp"

#include "core/text/trim.hpp"

namespace ov::platform::layout {

std::optional<std::string> clean_layout_value(std::string_view text)
{
    std::string trimmed = ov::text::trim_unicode_space(text);
    if (trimmed.empty() || trimmed == "(unset)" || trimmed == "unknown")
        return std::nullopt;
    return trimmed;
}

std::vector<std::string> split_variant_list(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // Without a further comma the count is huge and substr stops at the end of the text.
        // "us,,de " gives "us", "" and "de"; an empty text gives one empty piece.
        pieces.push_back(ov::text::trim_unicode_space(text.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return pieces;
}

std::vector<std::string> split_layout_list(std::string_view text)
{
    std::vector<std::string> pieces = split_variant_list(text);
    // Dropping pieces shifts later positions, so this list no longer pairs with one from
    // split_variant_list.
    std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
    return pieces;
}

std::string join_layout_list(const std::vector<std::string>& entries)
{
    std::string joined;
    for (std::size_t i = 0; i < entries.size(); ++i)
        joined += (i ? "," : "") + entries[i];
    return joined;
}

} // namespace ov::platform::layout
