// The line clean-up after a replacement changed the layout, line by line.

#include "core/dictionary/cleanup.hpp"

#include <gtest/gtest.h>

namespace ov::core::dictionary {
namespace {

struct CleanupCase {
    const char* text;
    const char* expected;
};

class LineCleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(LineCleanup, TidiesAroundTheBreaksAndEndsLines)
{
    EXPECT_EQ(apply_line_cleanup(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineCleanup, ::testing::Values(
    CleanupCase{"Hi John \n\n the report is ready \n\n best regards", "Hi John,\n\nthe report is ready.\n\nbest regards"},
    CleanupCase{"Hello\nthanks for the update\nBye", "Hello,\nthanks for the update,\nBye"},
    CleanupCase{"Dear team:\n\nnext", "Dear team:\n\nnext"},
    CleanupCase{"The list:\n\nnext", "The list.\n\nnext"},
    CleanupCase{"The list:\nnext", "The list:\nnext"},
    CleanupCase{"The list:\r\n\r\nnext", "The list:\r\n\r\nnext"},
    CleanupCase{"Thanks\nnext", "Thanks,\nnext"},
    CleanupCase{"Thanks Anna, see you\nnext", "Thanks Anna, see you\nnext"},
    CleanupCase{"Hi,\nnext", "Hi,\nnext"},
    CleanupCase{"Thanks.\nnext", "Thanks.\nnext"},
    CleanupCase{"see www.example.com/a\nsee https://example.com\nnext", "see www.example.com/a\nsee https://example.com\nnext"},
    CleanupCase{"- one\n* two\n• three\n> four\n3) five\n12345\nend", "- one\n* two\n• three\n> four\n3) five\n12345\nend"},
    CleanupCase{"First\n, and then", "First.\nand then"},
    CleanupCase{"Really?\nYes!\nok", "Really?\nYes!\nok"},
    CleanupCase{"a\t \n\t b", "a.\nb"},
    CleanupCase{"no break at all ", "no break at all "},
    CleanupCase{"Été\nplus", "Été.\nplus"}
));

TEST(Greetings, AreRecognisedAfterNormalising)
{
    for (const char* yes : {"Hi,", "hello there", "Hey", "Greetings all", "Dear team:", "Good  morning, team",
                            "thanks for the update", "Thank you", "Cheers;", "Best", "Regards", "Kind   regards,",
                            "WARM REGARDS Anna", "\u3000hi\u00a0you\u3000"})
        EXPECT_TRUE(is_greeting_or_signoff(yes)) << yes;
    for (const char* no : {"", " ,", "Thanks.", "goodbye", "hi!", "best-regards", "good night", "the hi"})
        EXPECT_FALSE(is_greeting_or_signoff(no)) << no;
}

} // namespace
} // namespace ov::core::dictionary
