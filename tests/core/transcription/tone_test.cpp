/*
 * Rewrites sentences with apply_tone and compares them with fixed results. Tables grouped by rule
 * feed one parameterised test, each row giving the text, the tone, the language code and the
 * outcome. The groups cover full stops, contractions, commas and capitals, white space, and the
 * choice of which texts count as English. Separate tests check that the formal tone changes
 * nothing, that ill-formed bytes are kept and that parallel calls agree.
 */
#include "core/transcription/tone.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ov::core::transcription {
namespace {

using ov::core::TonePreset;

constexpr const char* kPreview = "I am going to send the files later today, do not worry about it.";

struct ToneCase {
    const char* text;
    TonePreset preset;
    const char* language;
    const char* expected;
};

// The fixture holds no state; it ties the tables below to one test body, and each table gets its
// own name prefix.
class ToneRewrite : public ::testing::TestWithParam<ToneCase> {};

TEST_P(ToneRewrite, GivesTheExpectedText)
{
    const auto& c = GetParam();
    EXPECT_EQ(apply_tone(c.text, c.preset, c.language), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    PreviewSentence, ToneRewrite,
    ::testing::Values(
        ToneCase{kPreview, TonePreset::Formal, "en", kPreview},
        ToneCase{kPreview, TonePreset::Casual, "en", "I'm going to send the files later today, don't worry about it"},
        ToneCase{kPreview, TonePreset::VeryCasual, "en", "i'm gonna send the files later today don't worry about it"},
        ToneCase{kPreview, TonePreset::Casual, "auto", "I'm going to send the files later today, don't worry about it"}));

// The final full stop goes when it is the only one: "Done. Thanks." keeps both. The ellipsis
// character becomes three dots, which stay. A text with nothing but a full stop is returned as it
// is, even with its outer spaces.
INSTANTIATE_TEST_SUITE_P(
    FullStops, ToneRewrite,
    ::testing::Values(ToneCase{"Done.", TonePreset::Casual, "en", "Done"},
                      ToneCase{"Done. Thanks.", TonePreset::Casual, "en", "Done. Thanks."},
                      ToneCase{"Wait...", TonePreset::Casual, "en", "Wait..."},
                      ToneCase{"Wait\u2026", TonePreset::Casual, "en", "Wait..."},
                      ToneCase{"Really?", TonePreset::Casual, "en", "Really?"},
                      ToneCase{".", TonePreset::Casual, "en", "."},
                      ToneCase{"  .  ", TonePreset::Casual, "en", "  .  "},
                      ToneCase{"", TonePreset::Casual, "en", ""}));

// Contractions match in any case and are written in their usual form, after which the casual tone
// capitalises the start: "YOU ARE late" becomes "You're late". "gonna" belongs to the very casual
// tone alone.
INSTANTIATE_TEST_SUITE_P(
    Contractions, ToneRewrite,
    ::testing::Values(ToneCase{"YOU ARE late", TonePreset::Casual, "en", "You're late"},
                      ToneCase{"i am here", TonePreset::Casual, "en", "I'm here"},
                      ToneCase{"we will not and cannot", TonePreset::Casual, "en", "We won't and can't"},
                      ToneCase{"GOING TO go", TonePreset::VeryCasual, "en", "gonna go"},
                      ToneCase{"going to go", TonePreset::Casual, "en", "Going to go"},
                      // Word boundaries: no contraction inside longer words.
                      ToneCase{"madam amused", TonePreset::Casual, "en", "Madam amused"},
                      ToneCase{"I amble", TonePreset::Casual, "en", "I amble"},
                      ToneCase{"bayou are", TonePreset::Casual, "en", "Bayou are"}));

// A comma goes when white space and more text follow it, so "1,000" and the one that ends the text
// stay. The first word of a sentence or line is lowered, even a name such as "Anna". Elsewhere a
// word with a capital after its first letter is lowered whole, as with "NASA" and "iPhone", while
// "John" and "Zoë" are kept.
INSTANTIATE_TEST_SUITE_P(
    VeryCasualCommasAndCase, ToneRewrite,
    ::testing::Values(ToneCase{"Call John, please.", TonePreset::VeryCasual, "en", "call John please"},
                      ToneCase{"I love NASA", TonePreset::VeryCasual, "en", "i love nasa"},
                      ToneCase{"1,000 apples, pears,", TonePreset::VeryCasual, "en", "1,000 apples pears,"},
                      ToneCase{"Hi,   Bob", TonePreset::VeryCasual, "en", "hi Bob"},
                      ToneCase{"Hi Bob! Anna says hi", TonePreset::VeryCasual, "en", "hi Bob! anna says hi"},
                      ToneCase{"Meet Ann\nBob is here", TonePreset::VeryCasual, "en", "meet Ann\nbob is here"},
                      ToneCase{"Ask ÉMILE and Zoë", TonePreset::VeryCasual, "en", "ask émile and Zoë"},
                      ToneCase{"Use iPhone", TonePreset::VeryCasual, "en", "use iphone"}));

// Runs of white space inside a line become one space, and the outer ones are removed. Line breaks
// survive, including an empty line, and "\r\n" becomes "\n".
INSTANTIATE_TEST_SUITE_P(
    WhiteSpace, ToneRewrite,
    ::testing::Values(ToneCase{"Hello   world\n\nnext  line", TonePreset::Casual, "en", "Hello world\n\nnext line"},
                      ToneCase{"  hello\r\n\tthere \u00a0 you  ", TonePreset::Casual, "en", "Hello\nthere you"},
                      ToneCase{"hello\u2003\u3000world", TonePreset::Casual, "en", "Hello world"}));

INSTANTIATE_TEST_SUITE_P(
    OnlyEnglishIsRewritten, ToneRewrite,
    ::testing::Values(ToneCase{"I am here.", TonePreset::Casual, "de", "I am here."},
                      ToneCase{"I am here.", TonePreset::VeryCasual, "en-US", "I am here."},
                      ToneCase{"I am here.", TonePreset::Casual, "keyboard", "I am here."},
                      ToneCase{"ok thanks.", TonePreset::Casual, "auto", "ok thanks."},
                      ToneCase{"I think this is fine.", TonePreset::Casual, "auto", "I think this is fine"},
                      ToneCase{"I AM SURE THIS IS FINE.", TonePreset::Casual, "auto", "I'm SURE THIS IS FINE"},
                      ToneCase{"I think this is fine, Иван.", TonePreset::Casual, "auto", "I think this is fine, Иван."},
                      ToneCase{"I think this is fine λ", TonePreset::Casual, "auto", "I think this is fine λ"},
                      ToneCase{"I think this is 好", TonePreset::Casual, "auto", "I think this is 好"},
                      // The long s is not an ASCII "s": only "i" counts as English here.
                      ToneCase{"i thinſ thiſ", TonePreset::Casual, "auto", "i thinſ thiſ"}));

// Even the repeated spaces and the outer ones stay, which the other tones would remove.
TEST(ToneRewrite, FormalNeverChangesTheText)
{
    for (const char* language : {"en", "auto", "de"})
        EXPECT_EQ(apply_tone("  I am   here.  ", TonePreset::Formal, language), "  I am   here.  ");
}

TEST(ToneRewrite, DamagedUtf8IsRewrittenAroundAndKept)
{
    const std::string text = "i am \xff here.";
    // The stray byte does not keep "auto" from taking the text as English, so both codes give the
    // same result.
    EXPECT_EQ(apply_tone(text, TonePreset::Casual, "en"), "I'm \xff here");
    EXPECT_EQ(apply_tone(text, TonePreset::Casual, "auto"), "I'm \xff here");
}

TEST(ToneRewrite, ManyThreadsAtOnceAgreeWithOneThread)
{
    const std::string expected = apply_tone(kPreview, TonePreset::VeryCasual, "auto");
    // All eight slots exist before a thread starts, so the references stay valid, and each thread
    // writes to its own slot.
    std::vector<std::string> results(8);
    {
        // The inner block ends the life of the threads, and a jthread joins when destroyed, so the
        // results are complete before they are read below.
        std::vector<std::jthread> threads;
        for (auto& result : results)
            threads.emplace_back([&result] {
                for (int i = 0; i < 50; ++i)
                    result = apply_tone(kPreview, TonePreset::VeryCasual, "auto");
            });
    }
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace ov::core::transcription
