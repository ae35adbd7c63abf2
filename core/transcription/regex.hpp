#pragma once

// A compiled PCRE2 pattern over UTF-8 text. Compiled once and then shared:
// searching never changes the pattern, so one Regex serves every thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov::core::transcription {

struct RegexMatch {
    std::size_t begin = 0; // byte offsets into the subject
    std::size_t end = 0;
};

class Regex {
public:
    // Case-insensitive for ASCII letters only, with ASCII word boundaries.
    static Regex ascii_caseless(std::string_view pattern);
    // Unicode properties (\p{Script}) and Unicode word boundaries.
    static Regex unicode(std::string_view pattern);
    // As `unicode`, with "$" matching only at the very end of the subject.
    static Regex unicode_end_only(std::string_view pattern);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The first match that starts at or after byte `start`.
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
    bool contains(std::string_view subject) const { return find(subject).has_value(); }
    // Every match replaced by `replacement`, in which "$1" names capture group 1.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;

private:
    struct Code;
    explicit Regex(std::unique_ptr<Code> code);
    std::unique_ptr<Code> code_;
};

// A pattern of literal words, escapes and classes with each ASCII letter outside
// a class or an escape written as a class of its two cases ("do" → "[dD][oO]"),
// so matching ignores ASCII case and nothing else: PCRE2's caseless UTF mode
// would also let "s" match the long s and "k" the Kelvin sign.
std::string ascii_caseless_pattern(std::string_view pattern);

} // namespace ov::core::transcription
