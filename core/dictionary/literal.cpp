#include "core/dictionary/literal.hpp"

#include "core/dictionary/engine.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ov::core::dictionary {

namespace {

bool is_ascii_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

bool equal_ascii_folded(const char* a, const char* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && ascii_lower(x) != ascii_lower(y))
            return false;
    }
    return true;
}

// Where the find text could start: the next byte equal to its first byte, in
// either ASCII case when the rule folds case. Each case's next position is
// kept, so a rare letter is not searched for again from every candidate.
class Candidates {
public:
    Candidates(std::string_view text, char first, bool fold) : text_(text)
    {
        const auto c = static_cast<unsigned char>(first);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bytes_[0] = static_cast<char>(ascii_lower(c));
        bytes_[1] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (!fold || !letter) {
            bytes_[0] = first;
            count_ = 1;
        }
    }

    std::size_t next(std::size_t from)
    {
        std::size_t best = std::string_view::npos;
        for (int i = 0; i < count_; ++i) {
            if (next_[i] != std::string_view::npos && (next_[i] < from || !known_[i])) {
                const void* hit = from < text_.size() ? std::memchr(text_.data() + from, bytes_[i], text_.size() - from)
                                                      : nullptr;
                next_[i] = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data())
                               : std::string_view::npos;
                known_[i] = true;
            }
            best = std::min(best, next_[i]);
        }
        return best;
    }

private:
    std::string_view text_;
    char bytes_[2]{};
    int count_ = 2;
    std::size_t next_[2]{0, 0};
    bool known_[2]{false, false};
};

// Nothing when the rule changed nothing.
std::optional<std::string> apply_rule(const LiteralRule& rule, std::string_view text)
{
    const std::string_view find = rule.find;
    const std::size_t n = find.size();
    if (n == 0 || n > text.size())
        return std::nullopt;
    Candidates candidates(text, find[0], !rule.case_sensitive);
    std::string out;
    std::size_t last = 0;
    std::size_t pos = 0;
    bool matched = false;
    while (pos + n <= text.size()) {
        const std::size_t at = candidates.next(pos);
        if (at == std::string_view::npos || at + n > text.size())
            break;
        const bool equal = rule.case_sensitive ? text.compare(at, n, find) == 0
                                               : equal_ascii_folded(text.data() + at, find.data(), n);
        const bool bounded =
            !rule.word_boundaries ||
            ((at == 0 || !is_ascii_word_byte(static_cast<unsigned char>(text[at - 1]))) &&
             (at + n == text.size() || !is_ascii_word_byte(static_cast<unsigned char>(text[at + n]))));
        if (!equal || !bounded) {
            pos = at + 1;
            continue;
        }
        if (!matched)
            out.reserve(text.size() + rule.replacement.size());
        out.append(text, last, at - last);
        out += rule.replacement;
        last = pos = at + n;
        matched = true;
    }
    if (!matched)
        return std::nullopt;
    out.append(text, last);
    if (out == text)
        return std::nullopt;
    return out;
}

} // namespace

PassResult apply_literal_rules(std::span<const LiteralRule> rules, std::string text)
{
    PassResult result{std::move(text), false};
    for (const auto& rule : rules) {
        if (auto changed = apply_rule(rule, result.text)) {
            result.text = std::move(*changed);
            result.structural = result.structural || rule.structural;
        }
    }
    return result;
}

} // namespace ov::core::dictionary
