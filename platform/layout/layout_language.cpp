/*
 * Derives a supported language code from the active keyboard layout. language_from_layout reads
 * the current layout, language_of_layout picks one name out of its list, and
 * language_of_layout_name translates that name through the table.
 */
#include "platform/layout/layout_language.hpp"

#include "core/config/language_table.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "platform/layout/current_layout.hpp"

#include <array>
#include <utility>

namespace ov::platform::layout {
namespace {

// Looked up before a name is tried as a language code, so the layout meaning wins where the two
// clash: "et" gives "am" and "la" gives "lo". The array size must match the number of entries,
// since missing ones would be filled with empty pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 68> kLayoutLanguages{{
    {"us", "en"}, {"au", "en"}, {"gb", "en"},    {"ie", "en"}, {"de", "de"}, {"at", "de"}, {"ch", "de"}, {"fr", "fr"},
    {"ca", "fr"}, {"es", "es"}, {"latam", "es"}, {"it", "it"}, {"pt", "pt"}, {"br", "pt"}, {"nl", "nl"}, {"be", "nl"},
    {"pl", "pl"}, {"ru", "ru"}, {"gr", "el"},    {"se", "sv"}, {"no", "no"}, {"dk", "da"}, {"fi", "fi"}, {"cz", "cs"},
    {"sk", "sk"}, {"hu", "hu"}, {"ro", "ro"},    {"bg", "bg"}, {"ua", "uk"}, {"tr", "tr"}, {"il", "he"}, {"ara", "ar"},
    {"sa", "ar"}, {"eg", "ar"}, {"ir", "fa"},    {"in", "hi"}, {"jp", "ja"}, {"kr", "ko"}, {"cn", "zh"}, {"tw", "zh"},
    {"th", "th"}, {"vn", "vi"}, {"hr", "hr"},    {"rs", "sr"}, {"si", "sl"}, {"lt", "lt"}, {"lv", "lv"}, {"ee", "et"},
    {"is", "is"}, {"ge", "ka"}, {"am", "hy"},    {"az", "az"}, {"kz", "kk"}, {"mk", "mk"}, {"al", "sq"}, {"by", "be"},
    {"mn", "mn"}, {"np", "ne"}, {"bd", "bn"},    {"lk", "si"}, {"mm", "my"}, {"kh", "km"}, {"la", "lo"}, {"pk", "ur"},
    {"id", "id"}, {"my", "ms"}, {"ph", "tl"},    {"et", "am"},
}};

} // namespace

std::optional<std::string> language_of_layout_name(std::string_view name)
{
    const std::string lowered = ov::text::unicode_lower(ov::text::trim_unicode_space(name));
    if (lowered.empty())
        return std::nullopt;
    for (const auto& [layout, code] : kLayoutLanguages)
        if (layout == lowered)
            return ov::core::is_supported_language(code) ? std::optional<std::string>(code) : std::nullopt;
    return ov::core::is_supported_language(lowered) ? std::optional(lowered) : std::nullopt;
}

std::optional<std::string> language_of_layout(const KeyboardLayout& layout)
{
    const auto layouts = split_layout_list(layout.layout);
    if (layouts.empty())
        return std::nullopt;
    if (layouts.size() == 1)
        return language_of_layout_name(layouts.front());
    // Guessing the first of several layouts could give the wrong language, so an unknown position
    // gives no answer.
    if (!layout.active_known)
        return std::nullopt;
    // For "us,de", index 1 picks "de", while an index past the end, such as 5, falls back to "us".
    return language_of_layout_name(layout.active_index < layouts.size() ? layouts[layout.active_index]
                                                                        : layouts.front());
}

std::optional<std::string> language_from_layout(DesktopKind kind, const ov::env::EnvLookup& env)
{
    const auto layout = current_layout(kind, env);
    return layout ? language_of_layout(*layout) : std::nullopt;
}

} // namespace ov::platform::layout
