/*
 * Expands a fixed table of misspellings into whole-word, case-insensitive dictionary rows and
 * appends them to the user's entries. A row is left out when a user entry has the same match key,
 * so the user's own correction takes its place.
 */
#include "core/dictionary/builtin.hpp"

#include "core/config/settings_reader.hpp"

#include <array>
#include <unordered_set>

namespace ov::core::dictionary {

namespace {

using ov::core::DictionaryEntry;
using ov::core::MatchMode;

constexpr std::string_view kProductName = "Orvane";

// The ways the recogniser writes the product's name; each id is
// "builtin-brand-" and the form in lower case, spaces as hyphens, without apostrophes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kForms{{
    {"builtin-brand-orvain", "Orvain"},
    {"builtin-brand-orvaine", "Orvaine"},
    {"builtin-brand-orvayne", "Orvayne"},
    {"builtin-brand-orvan", "Orvan"},
    {"builtin-brand-orvanne", "Orvanne"},
    {"builtin-brand-orvein", "Orvein"},
    {"builtin-brand-orveign", "Orveign"},
    {"builtin-brand-orvaen", "Orvaen"},
    {"builtin-brand-orbane", "Orbane"},
    {"builtin-brand-or-vane", "Or vane"},
    {"builtin-brand-ore-vane", "Ore Vane"},
    {"builtin-brand-orr-vane", "Orr Vane"},
    {"builtin-brand-oar-vain", "Oar Vain"},
    {"builtin-brand-or-vain", "Or-Vain"},
    {"builtin-brand-ovane", "O'Vane"},
    {"builtin-brand-or-vay-ne", "Or Vay Ne"},
    {"builtin-brand-0rvane", "0rvane"},
    {"builtin-brand-orveine", "orveine"},
}};

} // namespace

std::span<const DictionaryEntry> builtin_rows()
{
    // Built on the first call, which the language makes safe between threads, and kept until the
    // program ends, so the returned span stays valid.
    static const auto rows = [] {
        std::vector<DictionaryEntry> made;
        for (const auto& [id, form] : kForms)
            made.push_back({.id = std::string(id),
                            .incorrect = std::string(form),
                            .correction = std::string(kProductName),
                            .matchMode = MatchMode::Word,
                            .caseSensitive = false});
        return made;
    }();
    return rows;
}

// The list is taken by value and returned extended; a caller that needs its own list unchanged
// passes a copy.
std::vector<DictionaryEntry> builtin_dictionary_entries(std::vector<DictionaryEntry> entries)
{
    // Keys are gathered before anything is appended and never updated, so rows are compared with
    // user entries only, not with each other.
    std::unordered_set<std::string> user_keys;
    for (const auto& e : entries)
        user_keys.insert(ov::core::make_entry_match_key(e));
    // Room for the case where no row is left out.
    entries.reserve(entries.size() + kForms.size());
    for (const auto& row : builtin_rows()) {
        if (!user_keys.contains(ov::core::make_entry_match_key(row)))
            entries.push_back(row);
    }
    return entries;
}

} // namespace ov::core::dictionary
