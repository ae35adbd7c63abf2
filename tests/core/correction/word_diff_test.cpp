#include "core/correction/word_diff.hpp"

#include "core/text/utf16.hpp"

#include <gtest/gtest.h>

namespace ov::core::correction {
namespace {

using Pairs = std::vector<WordSubstitution>;

TEST(WordDiff, LearnsOnlyOneWordForOneWord)
{
    struct Case {
        const char* inserted;
        const char* edited;
        Pairs pairs;
    };
    const Case cases[] = {
        {"the quick brown fox", "the quick brown fox", {}},
        {"   ", "the quick", {}},
        {"the quick", " \t ", {}},
        {"the quick brown fox jumps", "the quack brown fox jumps", {{"quick", "quack"}}},
        {"I will see you tommorow at noon", "I will see you tomorrow at noon", {{"tommorow", "tomorrow"}}},
        {"I will see you tommorow at noon", "I will see you tomorrow, at noon", {{"tommorow", "tomorrow"}}},
        // A first or last word that only grew or shrank may still be typed.
        {"this is fine", "this is finer", {}},
        {"fine this is", "finer this is", {}},
        {"this is fine", "this is good", {{"fine", "good"}}},
        {"hello there friend", "Hello there friend", {}},
        {"nasa sent a probe", "NASA sent a probe", {{"nasa", "NASA"}}},
        {"any one of them", "anyone of them", {}},
        {"red car and red bike", "red car and blue bike", {}},
        {"well said indeed", "... said indeed", {}},
        {"say (hello) now", "say (hullo), now", {{"hello", "hullo"}}},
        {"a teh b wrok c", "a the b work c", {{"teh", "the"}, {"wrok", "work"}}},
        {"teh cat and teh dog", "the cat and the dog", {{"teh", "the"}, {"teh", "the"}}},
        {"one two three", "one two", {}},
        {"one three", "one two three", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diff_words(c.inserted, c.edited), c.pairs) << c.inserted << " -> " << c.edited;
}

TEST(WordDiff, ATableBeyondTheCapLearnsNothing)
{
    // Single-letter words that differ from the first one on: no common start to cut.
    std::string inserted;
    std::string edited;
    for (int i = 0; i < 5000; ++i) {
        inserted += "a ";
        edited += "b ";
    }
    EXPECT_TRUE(diff_words(inserted, edited).empty());
    // A mended first word before thousands of unchanged ones: no common start,
    // and a table beyond the cap, so not even this pair is learned.
    std::string tail;
    for (int i = 0; i < 5000; ++i)
        tail += " w";
    EXPECT_TRUE(diff_words("teh" + tail, "the" + tail).empty());
    EXPECT_EQ(diff_words("teh" + tail.substr(0, 2000), "the" + tail.substr(0, 2000)), (Pairs{{"teh", "the"}}))
        << "under the cap the same mend is learned";
    // A long common start is cut before the table is made.
    const std::string start(40'000, 'x');
    std::string long_start;
    for (int i = 0; i < 10'000; ++i)
        long_start += "w ";
    EXPECT_EQ(diff_words(long_start + "teh end", long_start + "the end"), (Pairs{{"teh", "the"}}));
}

TEST(WordSplit, WhiteSpaceOfJavaScriptSeparates)
{
    const auto words = split_js_words("  one\u00a0two\u3000\uFEFFthree,  four\u0085five ");
    EXPECT_EQ(words, (std::vector<std::string_view>{"one", "two", "three,", "four\u0085five"}));
    EXPECT_TRUE(split_js_words(" \n\t").empty());
}

TEST(WordNormalization, OnlyTheEdgesLoseTheirMarks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"(Hello),", "Hello"}, {"«Straße»", "Straße"},        {"42%", "42"}, {"don't", "don't"}, {"--", ""},
        {"...", ""},           {"well-known.", "well-known"}, {"Ⅻ!", "Ⅻ"},
    };
    for (const auto& [word, normalized] : cases)
        EXPECT_EQ(normalize_word(word), normalized) << word;
}

TEST(CapitalizationOnly, OnlyTheFirstLetterMayChangeCase)
{
    struct Case {
        const char* a;
        const char* b;
        bool only;
    };
    const Case cases[] = {
        {"hello", "Hello", true}, {"Paris", "paris", true},
        {"nasa", "NASA", false},  {"iphone", "iPhone", false},
        {"eBay", "EBay", false},  {"", "", true},
        {"a", "B", false},        {"\U0001D400x", "\U0001D400x", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_capitalization_only_change(c.a, c.b), c.only) << c.a << " " << c.b;
}

TEST(Utf16Search, OnlyAUniqueOccurrenceCounts)
{
    using ov::text::utf8_to_utf16;
    struct Case {
        const char* haystack;
        const char* needle;
        std::optional<std::size_t> at;
    };
    const Case cases[] = {
        {"abab", "ab", std::nullopt}, {"xaby", "ab", 1},           {"aaa", "aa", std::nullopt},
        {"abc", "", std::nullopt},    {"ab", "abc", std::nullopt}, {"\U0001F600ab", "ab", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_find_unique(utf8_to_utf16(c.haystack), utf8_to_utf16(c.needle)), c.at) << c.haystack;
}

TEST(Utf16Search, WhiteSpaceUnitsAreStripped)
{
    using ov::text::utf8_to_utf16;
    EXPECT_EQ(utf16_strip_whitespace(utf8_to_utf16(" a\u00a0b\n\U0001F600\uFEFF")), utf8_to_utf16("ab\U0001F600"));
    EXPECT_EQ(utf16_strip_whitespace(utf8_to_utf16(" \t")), u"");
    // Surrogates are never white space, even lone ones.
    EXPECT_EQ(utf16_strip_whitespace(std::u16string{0xD800, u' '}), (std::u16string{0xD800}));
}

} // namespace
} // namespace ov::core::correction
