/*
 * Turns a list of find and correction entries into rules and runs them over a transcript.
 * Compiling settles once per entry what the passes need: the unescaped replacement and whether it
 * changes the layout. A smart entry yields a literal rule as well as variants in a smart group, so
 * its exact spelling is handled before the window search starts. That search reads the literal
 * pass's output, and the structural flags of both passes are joined to decide on the clean-up.
 */
#include "core/dictionary/engine.hpp"

#include "core/dictionary/builtin.hpp"
#include "core/dictionary/cleanup.hpp"
#include "core/dictionary/literal.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>

namespace ov::core::dictionary {

namespace {

// Counts decoded characters, not bytes: "é" takes two bytes in UTF-8 but counts as one, so
// accented find texts gain no rank in the length order.
std::size_t character_count(std::string_view text)
{
    std::size_t count = 0;
    ov::text::for_each_char(text, [&](char32_t) { ++count; });
    return count;
}

} // namespace

std::string unescape_replacement(std::string_view correction)
{
    std::string out;
    out.reserve(correction.size());
    for (std::size_t i = 0; i < correction.size(); ++i) {
        const char c = correction[i];
        // A backslash in last place has nothing to escape and is copied; without the length test
        // the switch would read past the view.
        if (c != '\\' || i + 1 == correction.size()) {
            out += c;
            continue;
        }
        // Taking the next character here consumes the pair, so an escaped backslash followed by n
        // gives a backslash and an n, not a line break.
        switch (const char next = correction[++i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        default:
            out += '\\';
            out += next;
        }
    }
    return out;
}

bool is_structural_replacement(std::string_view replacement)
{
    if (replacement.find_first_of("\r\n") != std::string_view::npos)
        return true;
    bool only_space = true;
    ov::text::for_each_char(replacement, [&](char32_t c) { only_space = only_space && ov::text::is_js_whitespace(c); });
    return only_space;   // the empty replacement included
}

CompiledDictionary compile_dictionary(std::vector<DictionaryEntry> entries)
{
    std::erase_if(entries, [](const DictionaryEntry& e) { return e.incorrect.empty(); });
    struct Sized {
        std::size_t characters;
        DictionaryEntry* entry;
    };
    // The entries are sorted through pointers, which stay valid because the vector is not resized
    // after the erase above.
    std::vector<Sized> order;
    order.reserve(entries.size());
    for (auto& e : entries)
        order.push_back({character_count(e.incorrect), &e});
    // Equal lengths keep their order, so user entries stay ahead of the built-in rows.
    std::ranges::stable_sort(order, std::greater<>{}, &Sized::characters);

    CompiledDictionary compiled;
    compiled.literal_rules.reserve(order.size());
    for (const auto& [characters, entry] : order) {
        std::string replacement = unescape_replacement(entry->correction);
        const bool structural = is_structural_replacement(replacement);
        // This has to come before the rule below, which moves the find text and the replacement
        // away.
        if (entry->matchMode == MatchMode::Smart)
            add_smart_entry(compiled.smart_groups, *entry, replacement, structural);
        compiled.literal_rules.push_back({.find = std::move(entry->incorrect),
                                          .replacement = std::move(replacement),
                                          .case_sensitive = entry->caseSensitive,
                                          .word_boundaries = entry->matchMode != MatchMode::Exact,
                                          .structural = structural});
    }
    return compiled;
}

std::string apply_compiled_dictionary(const CompiledDictionary& compiled, std::string text)
{
    auto literal = apply_literal_rules(compiled.literal_rules, std::move(text));
    bool structural = literal.structural;
    if (!compiled.smart_groups.empty()) {
        auto smart = apply_smart_groups(compiled.smart_groups, std::move(literal.text));
        literal.text = std::move(smart.text);
        structural = structural || smart.structural;
    }
    if (structural)
        return apply_line_cleanup(literal.text);
    return std::move(literal.text);
}

std::string apply_dictionary(std::string_view text, std::span<const DictionaryEntry> entries)
{
    // A blank transcript goes back untouched, before any rule is compiled.
    if (ov::text::trim_js(text).empty())
        return std::string(text);
    auto compiled = compile_dictionary(builtin_dictionary_entries({entries.begin(), entries.end()}));
    if (compiled.literal_rules.empty() && compiled.smart_groups.empty())
        return std::string(text);
    return apply_compiled_dictionary(compiled, std::string(text));
}

} // namespace ov::core::dictionary
