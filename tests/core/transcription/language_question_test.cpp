/*
 * Checks when the user is asked which language was spoken, and what is logged about it.
 * wrong_language_question takes the settings, the favourites, the detected language and the text,
 * and returns a question only if there is something to decide. The question carries the candidates
 * and the heard and expected codes, from which the two log lines are built. The last test goes
 * through the conditions one by one.
 */
#include "core/transcription/language_question.hpp"

#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::core::transcription {
namespace {

const std::vector<std::string> kGermanFrench{"de", "fr"};

// The candidates and the joined codes keep the order of the favourites. The detected "en" is not
// among the candidates, though it appears in both lines as the heard language.
TEST(WrongLanguageQuestion, AsksBetweenTheFavouritesWhenTheTranscriptWasHeardInAnother)
{
    const auto question = wrong_language_question(
        {.language_setting = "auto", .favourites = kGermanFrench, .detected = "en", .text = "Hello there"});
    ASSERT_TRUE(question);
    EXPECT_EQ(question->candidates,
              (std::vector<LanguageCandidate>{{"de", "German"}, {"fr", "French"}}));
    EXPECT_EQ(question->expected, "de, fr");
    EXPECT_EQ(question_asked_line(*question), "Asked user to confirm language (heard en, expected de, fr)");
    EXPECT_EQ(question_not_asked_line(*question),
              "Language check couldn't ask; inserted as-is (heard en, expected de, fr) [E-LNG-01]");
}

TEST(WrongLanguageQuestion, TheLinesGoToTheProcessorLog)
{
    // The capture has to exist before the calls, since it collects the records they write.
    ov::log::Capture capture;
    // The lines use the heard and expected codes alone, so the candidates can stay empty.
    const LanguageQuestion question{.heard = "en", .candidates = {}, .expected = "de, fr"};
    log_question_asked(question);
    log_question_not_asked(question);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (ov::log::Record{ov::log::Level::Info, "orvane_lib::recording::processor",
                                           "Asked user to confirm language (heard en, expected de, fr)"}));
    EXPECT_EQ(records[1].level, ov::log::Level::Warn);
    EXPECT_EQ(records[1].message, question_not_asked_line(question));
}

// The four entries come down to two languages, and that is the number that counts for the
// question.
TEST(WrongLanguageQuestion, RepeatsAndAutoDoNotCountAsFavourites)
{
    const std::vector<std::string> favourites{"de", "de", "auto", "fr"};
    const auto question = wrong_language_question(
        {.language_setting = "auto", .favourites = favourites, .detected = "en", .text = "Hello"});
    ASSERT_TRUE(question);
    EXPECT_EQ(question->expected, "de, fr");
    EXPECT_EQ(question->candidates.size(), 2u);
}

// "xx" has no known name, so the code fills both fields of the candidate and the user still has
// something to choose.
TEST(WrongLanguageQuestion, ACodeWithoutANameIsShownByItsCode)
{
    const std::vector<std::string> favourites{"de", "xx"};
    const auto question = wrong_language_question(
        {.language_setting = "auto", .favourites = favourites, .detected = "en", .text = "Hello"});
    ASSERT_TRUE(question);
    EXPECT_EQ(question->candidates[1], (LanguageCandidate{"xx", "xx"}));
}

// The question needs two to five favourites: five are asked about, six are not. Codes are compared
// exactly, so a detected "DE" does not match the favourite "de" and the question is asked. A fixed
// language, or a keyboard layout whose language is known, settles the matter without asking.
TEST(WrongLanguageQuestion, IsNotAskedWhenItHasNothingToDecide)
{
    const std::vector<std::string> one{"de"};
    const std::vector<std::string> five{"de", "fr", "es", "it", "pt"};
    const std::vector<std::string> six{"de", "fr", "es", "it", "pt", "nl"};
    struct Case {
        const char* why;
        LanguageCheck check;
        bool asked;
    };
    // Fields left out of a row keep their defaults. The keyboard row without a layout language
    // relies on this for keyboard_language_known, and the last row for the detected language. The
    // blank transcript includes U+3000, so white space beyond ASCII counts as blank too.
    const Case cases[] = {
        {"heard a favourite", {.language_setting = "auto", .favourites = kGermanFrench, .detected = "de", .text = "Hallo"}, false},
        {"favourites compared exactly", {.language_setting = "auto", .favourites = kGermanFrench, .detected = "DE", .text = "Hallo"}, true},
        {"one favourite", {.language_setting = "auto", .favourites = one, .detected = "en", .text = "Hi"}, false},
        {"five favourites", {.language_setting = "auto", .favourites = five, .detected = "en", .text = "Hi"}, true},
        {"six favourites", {.language_setting = "auto", .favourites = six, .detected = "en", .text = "Hi"}, false},
        {"fixed language", {.language_setting = "en", .favourites = kGermanFrench, .detected = "en", .text = "Hi"}, false},
        {"keyboard with a layout language",
         {.language_setting = "keyboard", .keyboard_language_known = true, .favourites = kGermanFrench, .detected = "en", .text = "Hi"},
         false},
        {"keyboard without a layout language",
         {.language_setting = "keyboard", .favourites = kGermanFrench, .detected = "en", .text = "Hi"}, true},
        {"blank transcript", {.language_setting = "auto", .favourites = kGermanFrench, .detected = "en", .text = " \t\u3000 "}, false},
        {"no detected language", {.language_setting = "auto", .favourites = kGermanFrench, .text = "Hi"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrong_language_question(c.check).has_value(), c.asked) << c.why;
}

} // namespace
} // namespace ov::core::transcription
