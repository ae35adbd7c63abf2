#include "core/text/case.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <string>

namespace ov::text {
namespace {

TEST(UnicodeLower, FullMappingsBeyondAscii)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"ABC xyz 123", "abc xyz 123"},
        {"ÜBER", "über"},
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"}, // the last sigma takes its final form
        {"İ", "i\u0307"},                                         // one character becomes two
        {"\u212a", "k"},                                          // the Kelvin sign lowers to an ASCII letter
        {"ẞ", "ß"},
        {"a\xff"
         "B",
         "a\ufffd"
         "b"}, // ill-formed bytes become U+FFFD
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unicode_lower(in), out) << in;
}

TEST(UnicodeLower, TheSameUnderATurkishLocale)
{
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr"), status);
    EXPECT_EQ(unicode_lower("INTERNET"), "internet");
    icu::Locale::setDefault(before, status);
}

} // namespace
} // namespace ov::text
