/*
 * Checks how a transcript that opens with a spoken command is split into a mode and a prompt, and
 * how the clipboard joins it. Tables of transcripts run through detect_ai_trigger, which needs
 * just the text and a language code. detect_ai_command is then tested with small clipboard readers
 * passed in as callbacks, so the tests can count reads and force a failure. The last test measures
 * the clipboard cap in UTF-16 units with text whose characters take two units each.
 */
#include "core/transcription/ai_command.hpp"
#include "core/text/utf16.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ov::core::transcription {
namespace {

// An empty expected value means that the transcript is ordinary dictation and not a command.
struct TriggerCase {
    const char* transcript;
    const char* language;
    std::optional<AiTrigger> expected;
};

// A command with an empty prompt is still a command: "rewrite." expects rewrite(""), which differs
// from std::nullopt.
std::optional<AiTrigger> rewrite(const char* prompt) { return AiTrigger{AiMode::Rewrite, prompt}; }
std::optional<AiTrigger> reply(const char* prompt) { return AiTrigger{AiMode::Reply, prompt}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TriggerCase. It lets a failing case show its transcript and language.
void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.transcript << " [" << c.language << "]"; }

// The table cases run under prefixed suite names such as English/TriggerDetection, so the plain
// tests below can use the same suite name.
class TriggerDetection : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(TriggerDetection, FindsTheCommandAndItsPrompt)
{
    const auto& c = GetParam();
    EXPECT_EQ(detect_ai_trigger(c.transcript, c.language), c.expected);
}

// A trigger has to open the text, after optional white space, and be followed by a separator:
// "rewrite" alone is dictation, "rewrite." is a command. Only one separator and the white space
// after it are taken off, so "re write - tidy" keeps "- tidy" as its prompt. Which separators
// count depends on the phrase: "Polish this" is a command, "Polish, this" is not. English triggers
// also work under "fr-CA", and the prompt keeps its capitals.
INSTANTIATE_TEST_SUITE_P(
    English, TriggerDetection,
    ::testing::Values(TriggerCase{"Rewrite, shorter please", "auto", rewrite("shorter please")},
                      TriggerCase{"Reply: yes", "fr-CA", reply("yes")},
                      TriggerCase{"RE-WRITE; Make It Formal", "en", rewrite("Make It Formal")},
                      TriggerCase{"re write - tidy", "en", rewrite("- tidy")},
                      TriggerCase{"rewrite.", "auto", rewrite("")},
                      TriggerCase{"rewrite", "auto", std::nullopt},
                      TriggerCase{"rewriter: no", "auto", std::nullopt},
                      TriggerCase{"please rewrite: this", "auto", std::nullopt},
                      TriggerCase{"Polish this", "auto", rewrite("this")},
                      TriggerCase{"Polish, this", "auto", std::nullopt},
                      TriggerCase{"Make this clearer: the intro", "en", rewrite("the intro")},
                      TriggerCase{"Respond with thanks", "auto", reply("thanks")},
                      TriggerCase{"respond soon", "auto", reply("soon")},
                      TriggerCase{"Draft a reply saying no", "auto", reply("saying no")},
                      TriggerCase{"replying now", "auto", std::nullopt},
                      TriggerCase{"\u00a0 Reply: yes", "en", reply("yes")},
                      TriggerCase{"", "auto", std::nullopt}));

// Language codes may carry a region after a hyphen or an underscore, as in "de-AT" and "uk_UA",
// and "auto" finds triggers of several languages. In "RÉPONDS : oui" the space is the separator,
// so the colon stays in the prompt. The ideographic comma in the first Japanese row does not end a
// trigger. Longer words such as "umschreibend" do not match either.
INSTANTIATE_TEST_SUITE_P(
    OtherLanguages, TriggerDetection,
    ::testing::Values(TriggerCase{"Antworte: ja, gern", "de-AT", reply("ja, gern")},
                      TriggerCase{"Umschreiben: kürzer", "auto", rewrite("kürzer")},
                      TriggerCase{"Responde: ok", "pt-BR", reply("ok")},
                      TriggerCase{"Responde: ok", "es", reply("ok")},
                      TriggerCase{"Réécris, plus court", "fr", rewrite("plus court")},
                      TriggerCase{"RÉPONDS : oui", "auto", reply(": oui")},
                      TriggerCase{"Перепиши: короче", "ru", rewrite("короче")},
                      TriggerCase{"ПЕРЕФРАЗУИ, коротше", "uk_UA", rewrite("коротше")},
                      TriggerCase{"Ξαναγράψε: πιο σύντομα", "auto", rewrite("πιο σύντομα")},
                      TriggerCase{"Yanıtla, tamam", "tr", reply("tamam")},
                      TriggerCase{"Viết lại: ngắn hơn", "vi", rewrite("ngắn hơn")},
                      TriggerCase{"Skriv om: kortare", "sv", rewrite("kortare")},
                      TriggerCase{"Dă răspuns: da", "ro", reply("da")},
                      TriggerCase{"重写 更短", "zh", rewrite("更短")},
                      TriggerCase{"回复:好的", "auto", reply("好的")},
                      TriggerCase{"返信して、はい", "ja", std::nullopt},
                      TriggerCase{"返信して.はい", "ja", reply("はい")},
                      TriggerCase{"답장해 네", "ko", reply("네")},
                      TriggerCase{"أجب: نعم", "ar", reply("نعم")},
                      TriggerCase{"ענה: כן", "auto", reply("כן")},
                      TriggerCase{"उत्तर दो: हाँ", "hi", reply("हाँ")},
                      TriggerCase{"ตอบกลับ ได้", "th", reply("ได้")},
                      TriggerCase{"antworten", "de", std::nullopt},
                      TriggerCase{"umschreibend: nein", "de", std::nullopt}));

TEST(TriggerDetection, APromptStartingWithAnEmojiKeepsItWhole)
{
    // No trigger holds an astral character, but the matched length is counted in
    // UTF-16 units, so the prompt after a trigger keeps emoji and their pairs whole.
    EXPECT_EQ(detect_ai_trigger("reply: \U0001F600 sure", "en"), reply("\U0001F600 sure"));
}

TEST(TriggerDetection, ALongDictationKeepsItsWholePrompt)
{
    std::string rest;
    // Each round adds 8 bytes, since the sigma takes two, which makes 40,000 bytes in all. The
    // capitals show that the prompt comes from the original text and not from a lower-cased copy.
    for (int i = 0; i < 5000; ++i)
        rest += "Word \u03a3 ";
    const auto trigger = detect_ai_trigger("Rewrite: " + rest, "auto");
    ASSERT_TRUE(trigger);
    // The prompt is trimmed at its end, so the last space of the built text is missing from it.
    EXPECT_EQ(trigger->prompt, rest.substr(0, rest.size() - 1));
}

// The result is the matched start of the text with its separator. In "rewrite: x" the word "re" is
// followed by "w", so the search goes on to "rewrite". In "re rewrite: x" the first word already
// has its separator and wins, so the order of the list matters.
TEST(MatchCommandPrefix, GivesTheFirstWordThatIsFollowedByASeparator)
{
    constexpr std::string_view words[] = {"re", "rewrite"};
    EXPECT_EQ(match_command_prefix(words, "rewrite: x"), "rewrite:");
    EXPECT_EQ(match_command_prefix(words, "re rewrite: x"), "re ");
    EXPECT_EQ(match_command_prefix(words, "re-write x"), "re-");
    EXPECT_EQ(match_command_prefix(words, "rewrites x"), std::nullopt);
    EXPECT_EQ(match_command_prefix({}, "rewrite: x"), std::nullopt);
}

TEST(AiCommandDetection, ReplyCarriesTheClipboardCappedAndRewriteNeverReadsIt)
{
    int reads = 0;
    // The text is plain ASCII, where one byte is one UTF-16 unit, so size() can be compared with
    // the limit directly.
    const std::string big(kClipboardContentLimit + 10, 'x');
    const ClipboardReader reader = [&]() -> std::expected<std::string, std::string> {
        ++reads;
        return big;
    };
    auto command = detect_ai_command("Reply: sure", "auto", reader);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->mode, AiMode::Reply);
    EXPECT_EQ(command->prompt, "sure");
    ASSERT_TRUE(command->clipboardContent);
    EXPECT_EQ(command->clipboardContent->size(), kClipboardContentLimit);
    // Detection fills in the mode, the prompt and, for a reply, the clipboard; these three fields
    // stay unset.
    EXPECT_FALSE(command->selectedText || command->context || command->userName);

    command = detect_ai_command("Rewrite: shorter", "auto", reader);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->mode, AiMode::Rewrite);
    EXPECT_FALSE(command->clipboardContent);
    // The count is still 1 from the reply above, so the rewrite did not call the reader at all.
    EXPECT_EQ(reads, 1);
}

// A failed read does not cancel the reply. The content is then a present but empty string, unlike
// the unset value that a rewrite carries.
TEST(AiCommandDetection, AnUnreadableClipboardGivesAnEmptyOne)
{
    const ClipboardReader failing = []() -> std::expected<std::string, std::string> {
        return std::unexpected("no clipboard");
    };
    const auto command = detect_ai_command("reply: ok", "en", failing);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->clipboardContent, "");
    EXPECT_EQ(detect_ai_command("just text", "en", failing), std::nullopt);
}

TEST(AiMode, HasItsTextForms)
{
    EXPECT_EQ(to_string(AiMode::Rewrite), "rewrite");
    EXPECT_EQ(to_string(AiMode::Reply), "reply");
}

TEST(AiCommandClipboard, TheClipboardCapCountsUnitsNotBytes)
{
    std::string emoji;
    for (std::size_t i = 0; i < kClipboardContentLimit; ++i)
        emoji += "\U0001F600";
    const auto capped = ov::text::first_utf16_units(emoji, kClipboardContentLimit);
    // With a limit of 10, for example, five emoji of 2 units fit, which is 20 bytes. With the "x"
    // in front only four fit, since 1 + 5 * 2 is 11, and the size is 1 + 4 * 4 = 17 bytes.
    EXPECT_EQ(capped.size(), kClipboardContentLimit / 2 * 4);

    const std::string odd = "x" + emoji;
    const auto capped_odd = ov::text::first_utf16_units(odd, kClipboardContentLimit);
    EXPECT_EQ(capped_odd.size(), 1 + (kClipboardContentLimit / 2 - 1) * 4); // the last pair does not fit
    EXPECT_EQ(ov::text::first_utf16_units("short", kClipboardContentLimit), "short");
}

} // namespace
} // namespace ov::core::transcription
