/*
 * Measures, cuts and converts UTF-8 text by UTF-16 code units and compares the results with small
 * tables. The cut and round-trip tests share one string whose characters take 1, 1, 2 and 1 units,
 * so a count can land inside a surrogate pair. Ill-formed bytes count as one unit each, and
 * unpaired surrogates show where the lossy and the strict conversion differ.
 */
#include "core/text/utf16.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::text {
namespace {

// "a", "é" (1 unit, 2 bytes), "😀" (2 units, 4 bytes), "b".
const std::string kMixed = "a\u00e9\U0001F600b";

TEST(Utf16Length, CharactersAboveTheBasicPlaneCountTwice)
{
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0}, {"abc", 3}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2}, {kMixed, 5}, {"\xff\xfe", 2},
    };
    for (const auto& [text, units] : cases)
        EXPECT_EQ(utf16_length(text), units) << text;
}

TEST(Utf16Cut, DroppingNeverSplitsASurrogatePair)
{
    struct Case {
        std::size_t units;
        std::string rest;
    };
    const Case cases[] = {
        {0, kMixed},        {1, "\u00e9\U0001F600b"},
        {2, "\U0001F600b"}, {3, "b"}, // the pair straddles the count and goes whole
        {4, "b"},           {5, ""},
        {99, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drop_utf16_units(kMixed, c.units), c.rest) << c.units;
}

// A pair that does not fit is left out of the start, while dropping takes it away whole. With a
// count of 3 the start is "aé" and the dropped text leaves "b", so the two results do not add up
// to the whole string.
TEST(Utf16Cut, TheFirstUnitsStopBeforeAPairThatDoesNotFit)
{
    struct Case {
        std::size_t limit;
        std::string start;
    };
    const Case cases[] = {
        {0, ""}, {1, "a"}, {2, "a\u00e9"}, {3, "a\u00e9"}, {4, "a\u00e9\U0001F600"}, {5, kMixed}, {99, kMixed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_utf16_units(kMixed, c.limit), c.start) << c.limit;
}

TEST(Utf16Cut, DamagedBytesCountAsOneUnitEach)
{
    // The literals are split because a hex escape takes in all the hex digits that follow it, and
    // "a" and "b" are hex digits.
    EXPECT_EQ(drop_utf16_units("\xff\xfe"
                               "ab",
                               2),
              "ab");
    EXPECT_EQ(first_utf16_units("\xff"
                                "ab",
                                2),
              "\xff"
              "a");
}

TEST(Utf16Conversion, TextRoundTripsThroughUnits)
{
    const std::u16string units = utf8_to_utf16(kMixed);
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits give 0xD800 + 0x3D and its lower ten
    // 0xDC00 + 0x200.
    EXPECT_EQ(units, (std::u16string{u'a', u'\u00e9', 0xD83D, 0xDE00, u'b'}));
    EXPECT_EQ(utf16_to_utf8_lossy(units), kMixed);
    EXPECT_EQ(utf16_to_utf8(units), kMixed);
    EXPECT_EQ(utf8_to_utf16("\xff"), u"\uFFFD");
}

TEST(Utf16Conversion, UnpairedSurrogatesBecomeReplacementsOrFail)
{
    struct Case {
        std::u16string units;
        std::string lossy;
    };
    const Case cases[] = {
        {{0xD83D}, "\uFFFD"},
        {{0xDE00, u'a'}, "\uFFFDa"},
        // The unit after a lone high surrogate is read by itself.
        {{0xD83D, u'b'}, "\uFFFDb"},
        {{0xD83D, 0xD83D, 0xDE00}, "\uFFFD\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
        EXPECT_EQ(utf16_to_utf8(c.units), std::nullopt);
    }
}

TEST(Utf16Conversion, CharacterOffsetsBecomeUnitPositions)
{
    const std::u16string units = utf8_to_utf16("\U0001F600ab"); // 3 characters, 4 units
    struct Case {
        std::size_t characters;
        std::optional<std::size_t> position;
    };
    // Skipping all 3 characters gives 4, the end of the text, which is still a valid position; a
    // fourth character gives none.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(utf16_position_of_character(units, c.characters), c.position) << c.characters;
    // A lone high surrogate at the end claims a unit that is not there.
    EXPECT_EQ(utf16_position_of_character(std::u16string{u'a', 0xD83D}, 2), std::nullopt);
    EXPECT_EQ(utf16_position_of_character(u"", 0), 0u);
}

} // namespace
} // namespace ov::text
