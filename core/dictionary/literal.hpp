#pragma once

// The literal find-and-replace pass: a plain scan per rule, ASCII letters
// folded for rules that ignore case, ASCII word boundaries for word rules.

#include <span>
#include <string>

namespace ov::core::dictionary {

struct LiteralRule {
    std::string find;
    std::string replacement; // unescaped
    bool case_sensitive = false;
    bool word_boundaries = false;
    bool structural = false;
    bool operator==(const LiteralRule&) const = default;
};

struct PassResult {
    std::string text;
    bool structural = false;   // a structural replacement changed the text
};

// Each rule sees the output of the rules before it.
PassResult apply_literal_rules(std::span<const LiteralRule> rules, std::string text);

} // namespace ov::core::dictionary
