// The dictionary as the transcript sees it: one table of texts through the
// whole pipeline (user entries, built-in fix-ups, smart matching, clean-up),
// then the pieces whose own contract the table cannot show.

#include "core/dictionary/builtin.hpp"
#include "core/dictionary/engine.hpp"
#include "entries.hpp"

#include "core/config/settings_reader.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace ov::core::dictionary {
namespace {

using namespace test;

struct PipelineCase {
    const char* name;
    std::vector<DictionaryEntry> entries;
    const char* text;
    const char* expected;
};

const PipelineCase kPipelineCases[] = {
    // Word and exact modes.
    {"word mode replaces whole words only", {word("cat", "dog")}, "cat, category, bobcat", "dog, category, bobcat"},
    {"exact mode replaces inside words too", {exact("cat", "dog")}, "cat, category, bobcat", "dog, dogegory, bobdog"},
    {"word boundaries are ASCII only", {word("caf", "tea")}, "un café", "un teaé"},
    {"the longer find text goes first", {word("new york", "New York"), word("new york city", "NYC")},
     "new york city is not new york state", "NYC is not New York state"},
    // Case handling.
    {"case folding is ASCII only", {word("ÉCOLE", "school")}, "une école", "une école"},
    {"replacements are inserted verbatim", {word("hello", "Hi")}, "HELLO there", "Hi there"},
    {"a case-sensitive rule needs the exact case", {word("Go", "Golang", true)}, "go Go", "go Golang"},
    // Chaining: equal lengths keep the list order, and a later rule sees earlier output.
    {"chained in list order", {word("aaa", "bbb"), word("bbb", "ccc")}, "aaa", "ccc"},
    {"reversed list, no chain", {word("bbb", "ccc"), word("aaa", "bbb")}, "aaa", "bbb"},
    // Replacement escapes and the structural clean-up.
    {"an escaped line break is real and cleans up", {word("next line", "line one\\nline two")}, "next line",
     "line one.\nline two"},
    {"an unknown escape keeps its backslash", {word("zed", "a\\qb")}, "zed", "a\\qb"},
    {"a trailing backslash stays", {word("zed", "ab\\")}, "zed", "ab\\"},
    {"a structural rule without a match cleans nothing", {exact("zzz", "\\n")}, "hello world\nnext",
     "hello world\nnext"},
    {"a structural rule that changes nothing cleans nothing", {exact("\n", "\\n")}, "hello world\nnext",
     "hello world\nnext"},
    {"the line clean-up paragraph", {word("new paragraph", "\\n\\n")},
     "Hi John new paragraph the report is ready new paragraph best regards",
     "Hi John,\n\nthe report is ready.\n\nbest regards"},
    {"a deletion is structural", {word("um", "")}, "So um, we start.\n, and then", "So , we start.\nand then"},
    // Smart matching.
    {"smart: literal spacing", {smart("new york", "New York")}, "NEW YORK", "New York"},
    {"smart: one hyphenated word", {smart("new york", "New York")}, "in new-york today", "in New York today"},
    {"smart: joined words", {smart("new york", "New York")}, "in NewYork today", "in New York today"},
    {"smart: punctuation between the words goes", {smart("new york", "New York")}, "in new, york today",
     "in New York today"},
    {"smart: one deletion in a long word", {smart("kubernetes", "Kubernetes")}, "deploy kubernets now",
     "deploy Kubernetes now"},
    {"smart: a short key is never fuzzy", {smart("stop", "Stop")}, "stoop", "stoop"},
    {"smart: a tie between replacements is left alone", {smart("new york", "New York"), smart("newyork", "NYC")},
     "in new-york today", "in new-york today"},
    {"smart: single words still span two", {smart("postcode", "Postcode")}, "the post code", "the Postcode"},
    {"smart: the replacement's own form", {smart("kates", "Kate's Place")}, "see kate's-place", "see Kate's Place"},
    {"smart: no ASCII letters", {smart("zurich", "Zurich")}, "日本語 ÜÖ", "日本語 ÜÖ"},
    {"smart: a structural group cleans up", {smart("new paragraph", "\\n\\n")}, "Hi John new-paragraph the report",
     "Hi John,\n\nthe report"},
    // Built-in fix-ups.
    {"the built-in rows apply without user entries", {}, "I dictate with Orvain and or vane.",
     "I dictate with Orvane and Orvane."},
    {"a user word entry suppresses the built-in row", {word("orvain", "Orvain Labs")}, "Orvain",
     "Orvain Labs"},
    {"a user exact entry does not, and goes first", {exact("orvain", "Orvain Labs")}, "Orvain", "Orvane Labs"},
    // Texts the dictionary leaves alone.
    {"an empty text", {exact("a", "b")}, "", ""},
    {"only white space, even when an entry matches it", {exact(" ", "x")}, " \t\u3000 ", " \t\u3000 "},
};

class Pipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(Pipeline, TextComesOutCorrected)
{
    const auto& c = GetParam();
    EXPECT_EQ(apply_dictionary(c.text, c.entries), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, Pipeline, ::testing::ValuesIn(kPipelineCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Compile, OrdersByCharactersLongestFirstAndKeepsTheOrderOfEquals)
{
    // "ééé" is 6 bytes but 3 characters: it ties with "abc" and keeps its place.
    const auto compiled = compile_dictionary({word("ab", "1"), exact("ééé", "2"), word("abc", "3"),
                                              word("", "dropped"), smart("abcd", "4")});
    std::vector<std::string> order;
    for (const auto& rule : compiled.literal_rules)
        order.push_back(rule.find);
    EXPECT_EQ(order, (std::vector<std::string>{"abcd", "ééé", "abc", "ab"}));
    EXPECT_FALSE(compiled.literal_rules[1].word_boundaries);
    EXPECT_TRUE(compiled.literal_rules[0].word_boundaries) << "a smart entry keeps a literal rule";
    ASSERT_EQ(compiled.smart_groups.size(), 1u);
    EXPECT_EQ(compiled.smart_groups[0].exact_variants, (std::vector<SmartVariant>{{"abcd", false}}));
    EXPECT_TRUE(compiled.smart_groups[0].fuzzy_variants.empty()) << "a four-byte key is never fuzzy";
}

TEST(Compile, AStableOrderHoldsForLongListsToo)
{
    std::vector<DictionaryEntry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(word(std::string(static_cast<std::size_t>(1 + i % 3), 'a') + std::to_string(i % 10), "x"));
    const auto compiled = compile_dictionary(entries);
    for (std::size_t i = 1; i < compiled.literal_rules.size(); ++i)
        ASSERT_GE(compiled.literal_rules[i - 1].find.size(), compiled.literal_rules[i].find.size());
    // Among the equals the input order holds: the first "aaa" rule is that of entry 2.
    EXPECT_EQ(compiled.literal_rules[0].find, entries[2].incorrect);
}

TEST(Replacements, EscapesAndTheStructuralFlag)
{
    EXPECT_EQ(unescape_replacement(R"(a\nb\rc\td\\e\qf\)"), "a\nb\rc\td\\e\\qf\\");
    EXPECT_EQ(unescape_replacement(R"(\\n)"), "\\n") << "an escaped backslash does not start another escape";
    for (const char* structural : {"", "\n", "a\rb", "  ", "\t", "\u3000\u00a0"})
        EXPECT_TRUE(is_structural_replacement(structural)) << structural;
    for (const char* plain : {"a b", "\u0085", "x"})
        EXPECT_FALSE(is_structural_replacement(plain)) << plain;
}

TEST(Builtins, EighteenWordRowsForTheProductNameWithIdsFromTheirForms)
{
    const auto rows = builtin_rows();
    ASSERT_EQ(rows.size(), 18u);
    std::set<std::string> ids;
    for (const auto& row : rows) {
        std::string slug;
        for (char c : row.incorrect) {
            if (c == '\'')
                continue;
            slug += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(row.id, "builtin-brand-" + slug);
        EXPECT_EQ(row.correction, "Orvane");
        EXPECT_EQ(row.matchMode, MatchMode::Word);
        EXPECT_FALSE(row.caseSensitive);
        ids.insert(row.id);
        // Each form, said mid-sentence, comes out as the product's name.
        EXPECT_EQ(apply_dictionary("Open " + row.incorrect + " now.", {}), "Open Orvane now.") << row.incorrect;
    }
    EXPECT_EQ(ids.size(), rows.size());
}

TEST(Builtins, OnlyAWordEntryIgnoringCaseWithTheSameFormSuppressesARow)
{
    const auto count_with = [](DictionaryEntry user) { return builtin_dictionary_entries({std::move(user)}).size(); };
    EXPECT_EQ(count_with(word("ORVAIN", "x")), 18u);
    EXPECT_EQ(count_with(exact("Orvain", "x")), 19u);
    EXPECT_EQ(count_with(word("Orvain", "x", true)), 19u);
    const auto merged = builtin_dictionary_entries({word("b", "1"), word("a", "2")});
    EXPECT_EQ(merged[0].incorrect, "b");
    EXPECT_EQ(merged[1].incorrect, "a");
    EXPECT_EQ(merged[2].id, builtin_rows()[0].id);
}

} // namespace
} // namespace ov::core::dictionary
