#pragma once

// The personal dictionary as a pure text function: a transcript and a list of
// entries give the corrected transcript. Each call merges in the built-in
// fix-ups, compiles the list longest find text first and runs the literal
// pass, the smart pass and, after a replacement that changed the layout, the
// line clean-up.

#include "core/config/user_config.hpp"
#include "core/dictionary/literal.hpp"
#include "core/dictionary/smart.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::dictionary {

using ov::core::DictionaryEntry;
using ov::core::MatchMode;

struct CompiledDictionary {
    std::vector<LiteralRule> literal_rules;   // in compile order
    std::vector<SmartGroup> smart_groups;     // in creation order
};

// The correction's escapes \n, \r, \t and \\ made real; any other backslash stays.
std::string unescape_replacement(std::string_view correction);

// Empty, holding a line break, or only white space: applying it changes the text's layout.
bool is_structural_replacement(std::string_view replacement);

// Drops entries without a find text and orders the rest by the number of
// characters of the find text, longest first, keeping the order of equals.
CompiledDictionary compile_dictionary(std::vector<DictionaryEntry> entries);

// The literal rules, the smart groups, then the clean-up when either pass
// applied a structural replacement.
std::string apply_compiled_dictionary(const CompiledDictionary& compiled, std::string text);

// The whole pipeline over the user's entries and the built-in fix-ups.
std::string apply_dictionary(std::string_view text, std::span<const DictionaryEntry> entries);

} // namespace ov::core::dictionary
