/*
 * Checks the last step from a transcript to what is shown and inserted. compose_final_text returns
 * either a spoken command or a dictation, and the tests look at which one it holds. For a
 * dictation, the tone is applied to the corrected text, while the original stays what was heard
 * unless another one is given. assemble_dictation and format_diff are also tested alone, for the
 * choice between blank texts and for the before-and-after pair of the formatter.
 */
#include "core/transcription/final_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov::core::transcription {
namespace {

using ov::core::TonePreset;

// The same "Reply: yes" is a command in one row and plain dictation in the next, where commands
// are off. A user name goes along with a command, and a missing one stays missing. Inserted
// dictation ends with one space, so that the next dictation does not run into it.
TEST(FinalText, ASpokenCommandTakesOverOnlyWhenCommandsAreOn)
{
    const struct {
        const char* heard;
        bool enabled;
        std::optional<std::string_view> user;
        FinalText expected;
    } cases[] = {
        {"Rewrite, shorter please", true, "Ada",
         SpokenCommand{.trigger = {AiMode::Rewrite, "shorter please"}, .user_name = "Ada"}},
        {"Reply: yes", true, std::nullopt, SpokenCommand{.trigger = {AiMode::Reply, "yes"}, .user_name = std::nullopt}},
        {"Reply: yes", false, "Ada",
         Dictation{.display = "Reply: yes", .insertion = "Reply: yes ", .original = "Reply: yes"}},
        {"Nothing to do", true, "Ada",
         Dictation{.display = "Nothing to do", .insertion = "Nothing to do ", .original = "Nothing to do"}},
    };
    for (const auto& c : cases) {
        const auto composed = compose_final_text({.heard = c.heard,
                                                  .corrected = c.heard,
                                                  .commands_enabled = c.enabled,
                                                  .command_language = "en",
                                                  .user_name = c.user,
                                                  .effective_language = "de"});
        EXPECT_EQ(composed, c.expected) << c.heard << " " << c.enabled;
    }
}

TEST(FinalText, TheToneFollowsThePickedLanguageOrTheSettingsAndWorksOnTheCorrectedText)
{
    const struct {
        std::optional<std::string_view> chosen;
        std::string_view effective;
        const char* display;
    } cases[] = {
        {std::nullopt, "en", "I'm here, don't go"}, // the settings' language
        {"auto", "en", "I'm here, don't go"},       // "auto" picked means the settings too
        {"de", "en", "I am here, do not go."},      // the picked language wins
        {std::nullopt, "fr", "I am here, do not go."},
    };
    for (const auto& c : cases) {
        const auto composed = compose_final_text({.heard = "I am hear, do not go.",
                                                  .corrected = "I am here, do not go.",
                                                  .tone = TonePreset::Casual,
                                                  .chosen_language = c.chosen,
                                                  .effective_language = c.effective});
        // get_if gives null when the result is a spoken command, so the assertion has to stop the
        // test before the pointer is used.
        const auto* dictation = std::get_if<Dictation>(&composed);
        ASSERT_TRUE(dictation);
        EXPECT_EQ(dictation->display, c.display) << c.chosen.value_or("none") << " " << c.effective;
        EXPECT_EQ(dictation->insertion, std::string(c.display) + " ");
        EXPECT_EQ(dictation->original, "I am hear, do not go.") << "the original is what was heard";
    }
}

// The toned text is shown unless it is blank, and then the corrected text is shown even if that is
// blank too. The insertion is the shown text trimmed plus one space, so " Hi there. " is inserted
// as "Hi there. ". If nothing is left after trimming, the insertion is empty. A given original
// replaces the heard text even when it is an empty string, as in the third row.
TEST(FinalText, ChoosesTheTonedTextUnlessBlankAndNeverInsertsALoneSpace)
{
    const struct {
        const char* heard;
        const char* corrected;
        const char* toned;
        std::optional<std::string_view> original;
        Dictation expected;
    } cases[] = {
        {"hi there", "hi there", " Hi there. ", std::nullopt, {" Hi there. ", "Hi there. ", "hi there"}},
        {"x", "dictionary", " \u2003", std::nullopt, {"dictionary", "dictionary ", "x"}},
        {"x", " ", "\t", "", {" ", "", "x"}},
        {"x", "y", "z", "original", {"z", "z ", "original"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assemble_dictation(c.heard, c.corrected, c.toned, c.original, std::nullopt), c.expected) << c.toned;
}

// A pair is given only for the mode "autoformat", with an original present and formatted text that
// is not blank. Both sides are trimmed before they are compared, so the second row differs in
// outer spaces alone and gives nothing.
TEST(FinalText, TheFormattersBeforeAndAfterOnlyWhenItChangedSomething)
{
    const struct {
        const char* formatted;
        std::optional<std::string_view> original;
        std::optional<std::string_view> mode;
        std::optional<FormatDiff> expected;
    } cases[] = {
        {" Hello, world. ", "hello world", "autoformat", FormatDiff{"hello world", "Hello, world."}},
        {"Hello, world.", " Hello, world. ", "autoformat", std::nullopt},
        {"Hello, world.", "hello world", "classic", std::nullopt},
        {"Hello, world.", std::nullopt, "autoformat", std::nullopt},
        {" ", "hello world", "autoformat", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_diff(c.formatted, c.original, c.mode), c.expected) << c.formatted;

    // Here the given original, not the heard text, becomes both the dictation's original and the
    // "before" side of the pair.
    const auto composed = compose_final_text(
        {.heard = "Hello, world.", .corrected = "Hello, world.", .original = "hello world", .ai_mode = "autoformat"});
    const auto* dictation = std::get_if<Dictation>(&composed);
    ASSERT_TRUE(dictation);
    EXPECT_EQ(dictation->diff, (FormatDiff{"hello world", "Hello, world."}));
    EXPECT_EQ(dictation->ai_mode, "autoformat");
    EXPECT_EQ(dictation->original, "hello world");
}

} // namespace
} // namespace ov::core::transcription
