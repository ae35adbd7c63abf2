#pragma once

// The text functions of correction learning: UTF-16 searches over a foreign
// field's text, the word splitter and normaliser, and the word diff that turns
// an inserted text and its edited form into one-word-for-one-word replacements.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::correction {

struct WordSubstitution {
    std::string original;
    std::string corrected;

    bool operator==(const WordSubstitution&) const = default;
};

// The position of the only occurrence of `needle` (overlapping ones count);
// none for an empty needle, no occurrence or several.
std::optional<std::size_t> utf16_find_unique(std::u16string_view haystack, std::u16string_view needle);

// `units` without the JavaScript white-space units.
std::u16string utf16_strip_whitespace(std::u16string_view units);

// The pieces between runs of JavaScript white space; punctuation stays in its word.
std::vector<std::string_view> split_js_words(std::string_view text);

// `word` without its leading and trailing characters that are neither letters nor numbers.
std::string normalize_word(std::string_view word);

// Whether `b` differs from `a` at most in the case of its first UTF-16 unit,
// with no capital letter in the rest of `b`.
bool is_capitalization_only_change(std::string_view a, std::string_view b);

// The word table is capped: beyond this many cells (after the common start of
// the two texts) nothing is learned rather than memory exhausted.
inline constexpr std::size_t kMaxDiffCells = std::size_t{16} << 20;

// One-word replacements from `inserted` to `edited`, in text order, normalised.
std::vector<WordSubstitution> diff_words(std::string_view inserted, std::string_view edited);

} // namespace ov::core::correction
