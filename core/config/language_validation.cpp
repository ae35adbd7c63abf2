#include "core/config/language_validation.hpp"
#include "core/base/error.hpp"

#include "core/config/language_table.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

namespace ov::core {

namespace {

constexpr std::size_t kQuotedLanguageChars = 16;
constexpr std::string_view kKeyboardLanguage = "keyboard";

} // namespace

ReadResult<std::string> validate_language_setting(const Json& value, ReadWarnings& warnings)
{
    if (!value.is_string())
        return std::unexpected(ReadFailure{});
    const auto& text = value.get_ref<const std::string&>();
    if (text == kKeyboardLanguage || is_supported_language(text))
        return text;
    warnings.push_back(fmt::format("Unsupported language setting \"{}\" reset to auto [{}]",
                                   ov::text::first_characters(text, kQuotedLanguageChars), ov::Code::Cfg01));
    return std::string("auto");
}

ReadResult<std::vector<std::string>> filter_favorite_languages(const Json& value, ReadWarnings& warnings)
{
    if (!value.is_array())
        return std::unexpected(ReadFailure{});
    std::vector<std::string> kept;
    for (const auto& element : value) {
        if (element.is_string() && is_supported_language(element.get_ref<const std::string&>())) {
            kept.push_back(element.get<std::string>());
            continue;
        }
        warnings.push_back(fmt::format("Removed unsupported favourite language {} [{}]",
                                       element.dump(-1, ' ', false, Json::error_handler_t::replace), ov::Code::Cfg04));
    }
    return kept;
}

OrderedMap<std::string> filter_spelling_variants(const Json& value)
{
    OrderedMap<std::string> kept;
    if (!value.is_object())
        return kept;
    for (const auto& [code, variant] : value.items()) {
        if (!is_supported_language(code) || !variant.is_string())
            continue;
        const auto& text = variant.get_ref<const std::string&>();
        if (text.starts_with(code + "-"))
            kept.insert_or_assign(code, text);
    }
    return kept;
}

} // namespace ov::core
