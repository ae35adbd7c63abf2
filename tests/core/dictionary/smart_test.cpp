// Smart phrase matching: the normal forms, the groups compilation builds and
// the limits of fuzzy matching.

#include "core/dictionary/engine.hpp"
#include "core/dictionary/smart.hpp"
#include "entries.hpp"

#include <gtest/gtest.h>

namespace ov::core::dictionary {
namespace {

using namespace test;

TEST(SmartText, NormalFormsKeepTheWordsLettersAndDigits)
{
    EXPECT_EQ(normalize_smart_text("New York", false), "newyork");
    EXPECT_EQ(normalize_smart_text("new-york", false), "newyork");
    EXPECT_EQ(normalize_smart_text("NEW, YORK!", false), "newyork");
    EXPECT_EQ(normalize_smart_text("T-Shirt", false), "tshirt");
    EXPECT_EQ(normalize_smart_text("T-Shirt", true), "TShirt");
    EXPECT_EQ(normalize_smart_text("Zürich", false), "zrich");
    EXPECT_EQ(normalize_smart_text("\u212Aelvin", false), "kelvin") << "lower-casing first may give an ASCII letter";
    EXPECT_EQ(normalize_smart_text("\u212Aelvin", true), "elvin");
    EXPECT_EQ(normalize_smart_text("日本", false), "");
    EXPECT_EQ(count_words("Zürich's rock-'n'-roll, 2x"), 6u) << "Z, rich's, rock, n, roll, 2x";
    EXPECT_EQ(count_words("--"), 0u);
}

TEST(SmartGroups, OneGroupPerReplacementWithWindowsFromTheWordCounts)
{
    const auto compiled = compile_dictionary({smart("post code", "Postcode"), smart("postcod", "Postcode"),
                                              smart("a b c d e", "X"), smart("x", "X"), smart("--", "Dash"),
                                              word("kubernetes", "K8s")});
    ASSERT_EQ(compiled.smart_groups.size(), 2u) << "'--' has no key; word entries make no group";
    const auto& postcode = compiled.smart_groups[0];
    EXPECT_EQ(postcode.replacement, "Postcode");
    EXPECT_EQ(postcode.exact_variants, (std::vector<SmartVariant>{{"postcode", false}, {"postcod", false}}));
    EXPECT_EQ(postcode.fuzzy_variants, (std::vector<SmartVariant>{{"postcode", false}, {"postcod", false}}));
    EXPECT_EQ(postcode.window, 3u);
    const auto& x = compiled.smart_groups[1];
    EXPECT_EQ(x.exact_variants, (std::vector<SmartVariant>{{"abcde", false}, {"x", false}}));
    EXPECT_TRUE(x.fuzzy_variants.empty());
    EXPECT_EQ(x.window, 4u) << "five words, limited to four";
}

struct FuzzyCase {
    const char* name;
    DictionaryEntry entry;
    const char* text;
    const char* expected;
};

class Fuzzy : public ::testing::TestWithParam<FuzzyCase> {};

TEST_P(Fuzzy, MatchesOnlyWithinTheBounds)
{
    EXPECT_EQ(apply_dictionary(GetParam().text, std::vector{GetParam().entry}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bounds, Fuzzy, ::testing::Values(
    // Six bytes and one edit clear the floor (1 - 1/6 is about 0.833).
    FuzzyCase{"one_edit_in_six", smart("tomato", "Tomato"), "a tomata", "a Tomato"},
    FuzzyCase{"two_edits_need_nine_bytes", smart("tomato", "Tomato"), "a tamata", "a tamata"},
    // Two edits: a longer form of 12 bytes passes, 11 does not (1 - 2/11 is about 0.818).
    FuzzyCase{"two_edits_at_twelve", smart("abcdefghijkl", "Twelve"), "abxdefghiykl", "Twelve"},
    FuzzyCase{"two_edits_at_eleven", smart("abcdefghijk", "Eleven"), "abxdefghyjk", "abxdefghyjk"},
    FuzzyCase{"one_edge_is_enough", smart("kubernetes", "Kubernetes"), "kubernetez", "Kubernetes"},
    FuzzyCase{"no_edge_no_match", smart("kubernetes", "Kubernetes"), "xubernetez", "xubernetez"},
    // A structural group needs a key of ten bytes and both edges.
    FuzzyCase{"structural_both_edges", smart("new paragraph", "\\n"), "one newparagroph two", "one.\ntwo"},
    FuzzyCase{"structural_one_edge", smart("new paragraph", "\\n"), "one mewparagraph two", "one mewparagraph two"},
    FuzzyCase{"structural_short_key_exact_only", smart("break it", "\\n"), "one breakit two", "one.\ntwo"},
    FuzzyCase{"structural_short_key", smart("break it", "\\n"), "one breakat two", "one breakat two"},
    FuzzyCase{"case_sensitive_variant_keeps_case", smart("GitHub", "GitHub", true), "github Git-Hub",
              "github GitHub"},
    FuzzyCase{"letters_outside_ascii_split_words", smart("rich", "Rich"), "Zürich", "ZüRich"}
));

TEST(SmartMatching, ABetterCandidateWinsOverATie)
{
    // Both groups hold "newyork" exactly, but only one spans the longer "new york city".
    const std::vector entries{smart("new york", "New York"), smart("newyork", "NYC"), smart("newyorkcity", "NYC!")};
    EXPECT_EQ(apply_dictionary("visit new-york city", entries), "visit NYC!");
    EXPECT_EQ(apply_dictionary("visit new-york", entries), "visit new-york");
}

} // namespace
} // namespace ov::core::dictionary
