/*
 * Wraps PCRE2's 8-bit interface: the factories compile a pattern with the options that set its
 * case and boundary rules, and find and replace_all run it over UTF-8 bytes. The compiled code is
 * only read after construction, while find writes its result into a match block that belongs to
 * the calling thread. Broken patterns and replacements throw std::logic_error, whereas a search
 * that fails just reports no match.
 */
#include "core/transcription/regex.hpp"

#include "core/base/owned.hpp"

// Must come before the include: pcre2.h uses it to map the generic names to the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <stdexcept>

namespace ov::core::transcription {

namespace {

using CodeHandle = ov::Owned<pcre2_code, pcre2_code_free>;
using MatchData = ov::Owned<pcre2_match_data, pcre2_match_data_free>;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Damaged text from a device or a service must not make a search fail, so
// invalid UTF-8 is accepted and simply never matched.
CodeHandle compile(std::string_view pattern, std::uint32_t options)
{
    int error = 0;
    PCRE2_SIZE offset = 0;
    // The length is passed along, so the pattern needs no terminating zero.
    CodeHandle code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
    if (!code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        // Our patterns are fixed texts: a failure here is a programming error.
        throw std::logic_error(
            fmt::format("pattern {} does not compile at {}: {}", pattern, offset, reinterpret_cast<char*>(message)));
    }
    // The interpreter still works where the JIT is unavailable.
    (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    return code;
}

// One match block per thread: searches share the pattern, never the block.
pcre2_match_data* thread_match_data()
{
    // One offset pair is enough because find reports only the whole match, not its groups.
    thread_local MatchData data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

} // namespace

struct Regex::Code {
    CodeHandle handle;
};

// The moves and the destructor are defined here, where Code is complete, because the unique_ptr
// needs the full type to delete it.
Regex::Regex(std::unique_ptr<Code> code) : code_(std::move(code)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Regex Regex::ascii_caseless(std::string_view pattern)
{
    // Without PCRE2_UCP, \b and \w know only ASCII. Case is handled by the rewritten pattern, not
    // by an option.
    return Regex(std::make_unique<Code>(Code{compile(ascii_caseless_pattern(pattern), 0)}));
}

Regex Regex::unicode(std::string_view pattern)
{
    return Regex(std::make_unique<Code>(Code{compile(pattern, PCRE2_UCP)}));
}

Regex Regex::unicode_end_only(std::string_view pattern)
{
    // Without PCRE2_DOLLAR_ENDONLY, "$" would also match just before a final newline.
    return Regex(std::make_unique<Code>(Code{compile(pattern, PCRE2_UCP | PCRE2_DOLLAR_ENDONLY)}));
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const
{
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    const auto* with = reinterpret_cast<PCRE2_SPTR>(replacement.data());
    // With the overflow option, a buffer that is too small makes the call report the size it needs
    // instead of just failing.
    constexpr std::uint32_t kOptions = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    // A first guess that spares most calls a second pass: 100 bytes of subject get 141. The
    // constant keeps the buffer from being empty for an empty subject.
    std::string out(subject.size() + subject.size() / 4 + 16, '\0');
    for (;;) {
        // Set afresh on each pass, since the call overwrites it with the length written or needed.
        PCRE2_SIZE length = out.size();
        // No match block is passed, so PCRE2 makes its own with room for the groups that "$1"
        // refers to; the thread's block holds just one pair.
        const int rc = pcre2_substitute(code_->handle.get(), text, subject.size(), 0, kOptions, nullptr, nullptr, with,
                                        replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.resize(length); // the size it needs
            continue;
        }
        if (rc < 0) // a fixed replacement text that does not fit its pattern: a programming error
            throw std::logic_error(fmt::format("replacement {} failed with {}", replacement, rc));
        // On success the length leaves out the terminating zero, so this cuts the buffer to the
        // exact text.
        out.resize(length);
        return out;
    }
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const
{
    // A start equal to the size is allowed, since an empty match can still be found there.
    if (start > subject.size())
        return std::nullopt;
    auto* data = thread_match_data();
    const int rc = pcre2_match(code_->handle.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                               0, data, nullptr);
    // A pattern with groups returns 0 here because they don't fit the one-pair block. That is
    // still a match, so only negative values count as none.
    if (rc < 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Copied out because the next search on this thread overwrites the block.
    return RegexMatch{ovector[0], ovector[1]};
}

std::string ascii_caseless_pattern(std::string_view pattern)
{
    // "\bdo not\b" becomes "\b[dD][oO] [nN][oO][tT]\b": the b after each backslash is kept, the
    // other letters become pairs.
    std::string out;
    bool in_class = false;
    bool escaped = false;
    for (char c : pattern) {
        if (escaped) {
            out += c; // \b, \p … keep their meaning
            escaped = false;
        } else if (c == '\\') {
            out += c;
            escaped = true;
        } else if (in_class || !is_ascii_letter(c)) {
            // Letters inside a class are copied as they are, so a class has to list both cases
            // itself. An escaped bracket was handled above and does not open or close one.
            if (c == '[')
                in_class = true;
            else if (c == ']')
                in_class = false;
            out += c;
        } else {
            out += '[';
            out += ascii_lower(c);
            out += ascii_upper(c);
            out += ']';
        }
    }
    return out;
}

} // namespace ov::core::transcription
