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

} // namespace
} // namespace ov::text
