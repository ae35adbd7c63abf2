/*
 * Changes case by decoding UTF-8 into an ICU string, mapping it there and encoding it again, so
 * the result may differ in length from the input.
 */
#include "core/text/case.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ov::text {

std::string unicode_lower(std::string_view text)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Naming the root locale matters: under a Turkish default, "I" would become "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string unicode_upper(std::string_view text)
{
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

} // namespace ov::text
