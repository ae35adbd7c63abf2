#include "core/text/trim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ov::text {
namespace {

struct TrimCase {
    std::string in;
    std::string js;      // what the pages' trim() leaves
    std::string unicode; // what the Unicode White_Space rule leaves
};

// The two rules agree except on U+0085 (next line) and U+FEFF (byte-order mark).
const TrimCase kTrimCases[] = {
    {"", "", ""},
    {"  ", "", ""},
    {"a b", "a b", "a b"},
    {" \t\n\v\f\r word \r\n", "word", "word"},
    {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000word\u2003 \u3000\n", "word", "word"},
    {"\u0085word\u0085", "\u0085word\u0085", "word"},
    {"\ufeffword\ufeff", "word", "\ufeffword\ufeff"},
    {"\u200bword", "\u200bword", "\u200bword"},               // a zero-width space is not white space to either
    {" \xff word \xfe ", "\xff word \xfe", "\xff word \xfe"}, // ill-formed bytes stay, untouched
    {" \xe2\x80 ", "\xe2\x80", "\xe2\x80"},                   // a cut-off sequence is not white space
};

TEST(Trim, TheJavaScriptAndUnicodeRulesDifferOnlyInNextLineAndByteOrderMark)
{
    for (const auto& c : kTrimCases) {
        EXPECT_EQ(trim_js(c.in), c.js) << c.in;
        EXPECT_EQ(trim_unicode_space(c.in), c.unicode) << c.in;
    }
}

TEST(Trim, TheCharacterTestsMatchTheirTrims)
{
    for (const char32_t c : {U'\u0009', U'\u0020', U'\u00a0', U'\u2000', U'\u3000'}) {
        EXPECT_TRUE(is_js_whitespace(c)) << static_cast<std::uint32_t>(c);
        EXPECT_TRUE(is_unicode_whitespace(c)) << static_cast<std::uint32_t>(c);
    }
    EXPECT_FALSE(is_js_whitespace(U'\u0085'));
    EXPECT_TRUE(is_unicode_whitespace(U'\u0085'));
    EXPECT_TRUE(is_js_whitespace(U'\ufeff'));
    EXPECT_FALSE(is_unicode_whitespace(U'\ufeff'));
    EXPECT_FALSE(is_js_whitespace(U'\ufffd'));
    EXPECT_FALSE(is_unicode_whitespace(U'\ufffd'));
}

} // namespace
} // namespace ov::text
