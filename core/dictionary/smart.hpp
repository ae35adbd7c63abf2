#pragma once

// Smart phrase matching: entries in smart mode also catch their phrase with
// other spacing, hyphens, punctuation or letter case between its words, and
// longer words with a small misspelling. One group per replacement holds the
// normal forms; the pass compares windows of one to four words of the text.

#include "core/config/user_config.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::dictionary {

struct SmartVariant {
    std::string text;   // ASCII letters and digits only
    bool case_sensitive = false;
    bool operator==(const SmartVariant&) const = default;
};

struct SmartGroup {
    std::string replacement;   // unescaped; groups are keyed by it
    std::vector<SmartVariant> exact_variants;
    std::vector<SmartVariant> fuzzy_variants;
    std::size_t window = 2;    // 2 to 4 words
    bool structural = false;
    bool operator==(const SmartGroup&) const = default;
};

// The ASCII letters and digits of the text's words, joined; lower-cased
// (full Unicode lower-casing first) unless `case_sensitive`.
std::string normalize_smart_text(std::string_view text, bool case_sensitive);

// The number of words ("[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*" matches) in `text`.
std::size_t count_words(std::string_view text);

// Appends the variant unless the same text with the same flag is there.
void push_unique_variant(std::vector<SmartVariant>& variants, SmartVariant variant);

// Adds one smart entry, with its unescaped replacement, to the group of that replacement.
void add_smart_entry(std::vector<SmartGroup>& groups, const ov::core::DictionaryEntry& entry,
                     const std::string& replacement, bool structural);

struct SmartResult {
    std::string text;
    bool structural = false;   // a replacement of a structural group was applied
};

SmartResult apply_smart_groups(std::span<const SmartGroup> groups, std::string text);

} // namespace ov::core::dictionary
