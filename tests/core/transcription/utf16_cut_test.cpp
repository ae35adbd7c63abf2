/*
 * Cuts UTF-8 text at counts of UTF-16 units, from the front or down to a limit, and compares what
 * is left. The shared string holds a surrogate pair at units 2 and 3, so a count of 3 falls inside
 * it. The clipboard cap is checked with the same function on long text.
 */
#include "core/transcription/utf16_cut.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::core::transcription {
namespace {

// "a", "é" (1 unit, 2 bytes), "😀" (2 units, 4 bytes), "b".
const std::string kMixed = "a\u00e9\U0001F600b";

TEST(Utf16Cut, DroppingNeverSplitsASurrogatePair)
{
    struct Case {
        std::size_t units;
        std::string rest;
    };
    const Case cases[] = {
        {0, kMixed},
        {1, "\u00e9\U0001F600b"},
        {2, "\U0001F600b"},
        {3, "b"}, // the pair straddles the count and goes whole
        {4, "b"},
        {5, ""},
        {99, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(drop_utf16_units(kMixed, c.units), c.rest) << c.units;
}

// A limit of 3 gives the same start as 2, so the result may be one unit shorter than asked for.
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

TEST(Utf16Cut, TheClipboardCapCountsUnitsNotBytes)
{
    std::string emoji;
    // This makes twice as many units as the limit allows, so about half of the emoji have to go.
    for (std::size_t i = 0; i < kClipboardContentLimit; ++i)
        emoji += "\U0001F600";
    const auto capped = first_utf16_units(emoji, kClipboardContentLimit);
    EXPECT_EQ(capped.size(), kClipboardContentLimit / 2 * 4);

    const std::string odd = "x" + emoji;
    const auto capped_odd = first_utf16_units(odd, kClipboardContentLimit);
    EXPECT_EQ(capped_odd.size(), 1 + (kClipboardContentLimit / 2 - 1) * 4); // the last pair does not fit
    EXPECT_EQ(first_utf16_units("short", kClipboardContentLimit), "short");
}

// Damaged bytes are counted but not replaced: the kept "\xff" comes back as the same byte.
TEST(Utf16Cut, DamagedBytesCountAsOneUnitEach)
{
    EXPECT_EQ(drop_utf16_units("\xff\xfe" "ab", 2), "ab");
    EXPECT_EQ(first_utf16_units("\xff" "ab", 2), "\xff" "a");
}

} // namespace
} // namespace ov::core::transcription
