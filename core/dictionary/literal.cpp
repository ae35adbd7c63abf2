#include "core/dictionary/literal.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

namespace ov::core::dictionary {

namespace {

bool is_ascii_word_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string ascii_lowered(std::string_view text)
{
    std::string out(text);
    // Without branches, so the compiler can fold many bytes at once.
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 32 : 0));
    }
    return out;
}

// How often a byte turns up in dictated text, roughly: white space and the
// common English letters most, digits, rare letters and other bytes least.
int commonness(char c)
{
    constexpr std::string_view kByFrequency = "zqxjkvbpygfwmucldrhsnioate ";
    const auto at = kByFrequency.find(ascii_lower(c));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Where in the find text its rarest byte sits: the scan jumps from one
// occurrence of that byte to the next instead of stopping at every common letter.
std::size_t rarest_offset(std::string_view find)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < find.size(); ++i) {
        if (commonness(find[i]) < commonness(find[best]))
            best = i;
    }
    return best;
}

// The current text and, for rules that fold case, its ASCII-lower-cased twin:
// folding maps bytes one to one, so a match in the twin is a match in the text.
class Subject {
public:
    explicit Subject(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    std::string& text() { return text_; }
    std::string_view searched(bool fold)
    {
        if (!fold)
            return text_;
        if (!lowered_)
            lowered_ = ascii_lowered(text_);
        return *lowered_;
    }
    void replace(std::string text)
    {
        text_ = std::move(text);
        lowered_.reset();
    }

private:
    std::string text_;
    std::optional<std::string> lowered_;
};

// Nothing when the rule changed nothing.
std::optional<std::string> apply_rule(const LiteralRule& rule, Subject& subject)
{
    const bool fold = !rule.case_sensitive;
    const std::string needle = fold ? ascii_lowered(rule.find) : rule.find;
    const std::string_view text = subject.text();
    const std::string_view haystack = subject.searched(fold);
    const std::size_t n = needle.size();
    if (n == 0 || n > text.size())
        return std::nullopt;
    const std::size_t key_at = rarest_offset(needle);
    const char key = needle[key_at];

    std::string out;
    std::size_t last = 0;
    std::size_t pos = 0;
    bool matched = false;
    while (pos + n <= text.size()) {
        const void* hit = std::memchr(haystack.data() + pos + key_at, key, text.size() - n + 1 - pos);
        if (!hit)
            break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) - key_at;
        const bool bounded =
            !rule.word_boundaries ||
            ((at == 0 || !is_ascii_word_byte(static_cast<unsigned char>(text[at - 1]))) &&
             (at + n == text.size() || !is_ascii_word_byte(static_cast<unsigned char>(text[at + n]))));
        if (!bounded || haystack.compare(at, n, needle) != 0) {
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
    Subject subject(std::move(text));
    bool structural = false;
    for (const auto& rule : rules) {
        if (auto changed = apply_rule(rule, subject)) {
            subject.replace(std::move(*changed));
            structural = structural || rule.structural;
        }
    }
    return {std::move(subject.text()), structural};
}

} // namespace ov::core::dictionary
