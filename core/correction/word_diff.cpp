/*
 * Compares the inserted text with its edited form and keeps only replacements that look like a
 * corrected word. The diff splits both texts into words, skips their common start, and finds the
 * remaining differences through a longest-common-subsequence table. Each run of differences then
 * passes a chain of filters on its size, place, letters and case before it becomes a pair. The
 * words are views into the caller's texts until a pair is stored, so both texts must outlive the
 * comparison.
 */
#include "core/correction/word_diff.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

namespace ov::core::correction {
namespace {

bool is_letter_or_number(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Title-case letters such as the single character "ǅ" count as capitals too.
bool is_capital(char32_t c)
{
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_LU_MASK | U_GC_LT_MASK)) != 0;
}

bool has_capital(std::string_view text)
{
    bool found = false;
    ov::text::for_each_char(text, [&](char32_t c) { found = found || is_capital(c); });
    return found;
}

bool affixes_each_other(std::string_view r, std::string_view s)
{
    return r.starts_with(s) || s.starts_with(r) || r.ends_with(s) || s.ends_with(r);
}

// The words hold no text of their own. Both starts are indexes into the whole word lists, not
// counted from the end of the common start, so they can be compared with the list sizes.
struct Hunk {
    std::vector<std::string_view> removed{};
    std::vector<std::string_view> added{};
    std::size_t start_inserted = 0;
    std::size_t start_edited = 0;
};

// The runs of differences between `a` and `b` from index `from` on (the words
// before it are equal in both), by the longest common subsequence; on a tie
// the inserted text's word goes first. None when the table would be too large.
std::optional<std::vector<Hunk>> hunks_of(const std::vector<std::string_view>& a,
                                          const std::vector<std::string_view>& b, std::size_t from)
{
    // `from` must not exceed either size, or the subtraction wraps. The extra row and column stay
    // zero and stand for an exhausted list, which lets the fill read `i + 1` and `j + 1` without a
    // bounds check.
    const std::size_t rows = a.size() - from + 1;
    const std::size_t columns = b.size() - from + 1;
    // Dividing keeps the test itself from overflowing. With 4095 words left on each side there are
    // 4096 rows and 4096 columns, exactly the cap, and the table is still built; one more word on
    // either side gives none.
    if (rows > kMaxDiffCells / columns)
        return std::nullopt;
    // A common subsequence is never longer than a word list, so 32 bits hold it.
    std::vector<std::uint32_t> table(rows * columns, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
        return table[(i - from) * columns + (j - from)];
    };
    // Each cell holds the longest common subsequence of the two remainders, so the fill runs from
    // the ends and the walk below can go forwards.
    for (std::size_t i = a.size(); i-- > from;)
        for (std::size_t j = b.size(); j-- > from;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

    std::vector<Hunk> hunks;
    std::optional<Hunk> open;
    std::size_t i = from;
    std::size_t j = from;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            // An equal word closes the run, so words on either side of it never share a hunk.
            if (open) {
                hunks.push_back(std::move(*open));
                open.reset();
            }
            ++i;
            ++j;
            continue;
        }
        if (!open)
            open = Hunk{.start_inserted = i, .start_edited = j};
        // The step that keeps the longer common remainder wins. For "x" against "y" both cells are
        // 0, so "x" is removed first and "y" added next, in one hunk. The size checks come first
        // because `at` must not be asked for a row past the end.
        if (j < b.size() && (i == a.size() || at(i + 1, j) < at(i, j + 1)))
            open->added.push_back(b[j++]);
        else
            open->removed.push_back(a[i++]);
    }
    // A difference reaching the end of both lists meets no equal word to close it.
    if (open)
        hunks.push_back(std::move(*open));
    return hunks;
}

} // namespace

std::optional<std::size_t> utf16_find_unique(std::u16string_view haystack, std::u16string_view needle)
{
    if (needle.empty() || needle.size() > haystack.size())
        return std::nullopt;
    const std::size_t first = haystack.find(needle);
    // Searching again from `first + 1` rather than past the match finds overlaps: "aa" in "aaa" is
    // at 0 and 1, so the result is none.
    if (first == std::u16string_view::npos || haystack.find(needle, first + 1) != std::u16string_view::npos)
        return std::nullopt;
    return first;
}

std::u16string utf16_strip_whitespace(std::u16string_view units)
{
    std::u16string out;
    out.reserve(units.size());
    // Surrogates are halves of characters beyond the 16-bit range, none of which is white space,
    // so they are kept without a lookup.
    for (const char16_t unit : units)
        if (U16_IS_SURROGATE(unit) || !ov::text::is_js_whitespace(unit))
            out.push_back(unit);
    return out;
}

std::vector<std::string_view> split_js_words(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::optional<std::size_t> start;
    while (i < text.size()) {
        // `next_char` moves `i` past the character, so its start is saved first; a word ends where
        // the white space begins.
        const std::size_t at = i;
        const bool space = ov::text::is_js_whitespace(ov::text::next_char(text, i));
        if (space && start) {
            words.push_back(text.substr(*start, at - *start));
            start.reset();
        } else if (!space && !start) {
            start = at;
        }
    }
    if (start)
        words.push_back(text.substr(*start));
    return words;
}

// Marks inside the word stay: "(don't)," becomes "don't". A word of punctuation alone becomes
// empty, because the first loop reaches the end and the second has nothing left to walk.
std::string normalize_word(std::string_view word)
{
    std::size_t begin = 0;
    while (begin < word.size()) {
        std::size_t next = begin;
        if (is_letter_or_number(ov::text::next_char(word, next)))
            break;
        begin = next;
    }
    std::size_t end = word.size();
    while (end > begin) {
        std::size_t previous = end;
        if (is_letter_or_number(ov::text::previous_char(word, previous)))
            break;
        end = previous;
    }
    return std::string(word.substr(begin, end - begin));
}

bool is_capitalization_only_change(std::string_view a, std::string_view b)
{
    const std::u16string ua = ov::text::utf8_to_utf16(a);
    const std::u16string ub = ov::text::utf8_to_utf16(b);
    const std::u16string_view tail_a = ua.size() > 1 ? std::u16string_view(ua).substr(1) : std::u16string_view();
    const std::u16string_view tail_b = ub.size() > 1 ? std::u16string_view(ub).substr(1) : std::u16string_view();
    // Case counts in the rest of the word: "ios" to "iOS" differs here and is not a mere
    // capitalisation.
    if (tail_a != tail_b)
        return false;
    const auto first = [](const std::u16string& units) {
        return ov::text::unicode_lower(ov::text::utf16_to_utf8_lossy(std::u16string_view(units).substr(0, 1)));
    };
    if (first(ua) != first(ub))
        return false;
    // Equal tails with a capital, as in "mcDonald" to "McDonald", mark a name whose spelling is
    // worth keeping.
    return !has_capital(ov::text::utf16_to_utf8_lossy(tail_b));
}

std::vector<WordSubstitution> diff_words(std::string_view inserted, std::string_view edited)
{
    if (inserted == edited)
        return {};
    const auto a = split_js_words(inserted);
    const auto b = split_js_words(edited);
    if (a.empty() || b.empty())
        return {};
    // Equal leading words need no cells. "send it to jon today" and "send it to John today" share
    // three, which leaves a 3 by 3 table instead of 6 by 6.
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    const auto hunks = hunks_of(a, b, common);
    if (!hunks)
        return {};

    // Both lists run parallel to `b` and are prepared once, as every surviving hunk searches them.
    std::vector<std::string> lowered_edited;
    std::vector<std::string> normalized_edited;
    for (const auto word : b) {
        normalized_edited.push_back(normalize_word(word));
        lowered_edited.push_back(ov::text::unicode_lower(normalized_edited.back()));
    }

    std::vector<WordSubstitution> pairs;
    for (const Hunk& hunk : *hunks) {
        // One word for two, or a pure insertion or deletion, gives no clear pair.
        if (hunk.removed.size() != 1 || hunk.added.size() != 1)
            continue;
        const std::string_view r = hunk.removed.front();
        const std::string_view s = hunk.added.front();
        // Either text's first or last word counts as an edge. "hello wor" to "hello world" is
        // dropped here, since "world" starts with "wor".
        const bool at_edge = hunk.start_inserted == 0 || hunk.start_inserted == a.size() - 1 ||
                             hunk.start_edited == 0 || hunk.start_edited == b.size() - 1;
        if (at_edge && affixes_each_other(r, s))
            continue; // a word still being typed or cut at either end
        std::string o = normalize_word(r);
        std::string c = normalize_word(s);
        // Added punctuation alone, "word" to "word,", leaves equal words after normalising.
        if (o.empty() || c.empty() || o == c || is_capitalization_only_change(o, c))
            continue;
        const std::string lo = ov::text::unicode_lower(o);
        // If the original survives elsewhere in the edited text, the user did not reject it as
        // such, so no pair is made. Words equal to the correction are exempt: otherwise "github"
        // to "GitHub" would find itself in lower case and be lost.
        bool still_there = false;
        for (std::size_t k = 0; k < b.size() && !still_there; ++k)
            still_there = normalized_edited[k] != c && lowered_edited[k] == lo;
        if (still_there)
            continue;
        pairs.push_back({std::move(o), std::move(c)});
    }
    return pairs;
}

} // namespace ov::core::correction
