/*
 * Tidies the line ends of a text: removes blanks around breaks, completes the punctuation of each
 * line that a break follows, and drops punctuation that starts a line. The text is cut at its
 * break runs, each line is judged by its trimmed content, and the pieces are joined again with
 * their breaks unchanged. Greetings and sign-offs get a comma where other lines get a full stop.
 * The patterns are shared by all steps and compiled once.
 */
#include "core/dictionary/cleanup.hpp"

#include "core/transcription/regex.hpp"
#include "core/text/trim.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace ov::core::dictionary {

namespace {

using ov::core::transcription::Regex;

// The white space of the pages' trimming, as the text of a class.
constexpr std::string_view kSpaceClass =
    R"(\t\n\x0B\x0C\r \x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}\x{FEFF})";

// `before` must end inside an open bracket and `after` must close it, since the space text is only
// the inside of a character class.
Regex around_space_class(std::string_view before, std::string_view after)
{
    std::string pattern(before);
    pattern += kSpaceClass;
    pattern += after;
    return Regex::unicode_end_only(pattern);
}

struct CleanupPatterns {
    Regex spaces_before_break = Regex::unicode_end_only(R"([ \t]+(\r?\n))");
    Regex line_break_run = Regex::unicode_end_only(R"(\r?\n+)");
    Regex bulleted_line = around_space_class("^[-*•>][", "]");
    Regex numbered_line = around_space_class(R"(^[0-9]+[).\]][)", "]");
    // Matches only when the address runs to the end of the line, where an added full stop would
    // become part of it.
    Regex web_address_end = around_space_class(R"((https?:|www\.)[^)", "]*$");
    Regex punctuation_after_break = around_space_class(R"((\r?\n+)[)", "]*[,.!?;:]+");
    Regex spaces_after_break = Regex::unicode_end_only(R"((\r?\n+)[ \t]+)");
    // These expect lower case and single spaces, and any further words may follow: "thanks for the
    // report" matches as well as "thanks".
    std::array<Regex, 10> greetings{
        Regex::unicode_end_only("^(hi|hello|hey)( [^ ]+)*$"),
        Regex::unicode_end_only("^greetings( [^ ]+)*$"),
        Regex::unicode_end_only("^dear( [^ ]+)*$"),
        Regex::unicode_end_only("^good (morning|afternoon|evening|day)( [^ ]+)*$"),
        Regex::unicode_end_only("^thanks( [^ ]+)*$"),
        Regex::unicode_end_only("^thank you( [^ ]+)*$"),
        Regex::unicode_end_only("^cheers( [^ ]+)*$"),
        Regex::unicode_end_only("^best( [^ ]+)*$"),
        Regex::unicode_end_only("^regards( [^ ]+)*$"),
        Regex::unicode_end_only("^(kind|warm) +regards( [^ ]+)*$"),
    };
};

const CleanupPatterns& patterns()
{
    static const CleanupPatterns compiled;
    return compiled;
}

bool has_ascii_letter(std::string_view text)
{
    return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// `line_feeds` counts the feeds in the break after the line; two or more mean a paragraph ends.
std::string punctuate_line_ending(std::string_view line, std::size_t line_feeds)
{
    const std::string_view core = ov::text::trim_js(line);
    const auto& p = patterns();
    // Also returns for an empty `core`, which has no letter, so `back()` below has a character to
    // read.
    if (!has_ascii_letter(core) || p.bulleted_line.contains(core) || p.numbered_line.contains(core) ||
        p.web_address_end.contains(core))
        return std::string(line);
    const char last = core.back();
    if (last == '.' || last == '!' || last == '?')
        return std::string(line);

    // `core` is a view into `line`, so the pointer difference gives the length of the leading
    // white space, which is put back unchanged.
    const std::size_t core_at = static_cast<std::size_t>(core.data() - line.data());
    std::string out(line.substr(0, core_at));
    // "We met," before one feed stays, as the sentence may go on; before two it becomes "We met."
    if (last == ',' || last == ':' || last == ';') {
        // A paragraph ends here; a greeting keeps its mark.
        if (line_feeds < 2 || is_greeting_or_signoff(core))
            return std::string(line);
        out += core.substr(0, core.size() - 1);
        out += '.';
    } else if (is_greeting_or_signoff(core)) {
        // "Hi Tom" gets a comma at its end, but "Hi, Tom" already has one and is left alone.
        if (core.find(',') != std::string_view::npos)
            return std::string(line);
        out += core;
        out += ',';
    } else {
        out += core;
        out += '.';
    }
    out += line.substr(core_at + core.size());
    return out;
}

} // namespace

bool is_greeting_or_signoff(std::string_view text)
{
    // Reduces the text to the form the patterns expect: "Hi,  Tom:" becomes "hi tom".
    std::string_view t = ov::text::trim_js(text);
    while (!t.empty() && (t.back() == ',' || t.back() == ':' || t.back() == ';'))
        t.remove_suffix(1);
    std::string lowered = ov::text::unicode_lower(t);
    std::ranges::replace(lowered, ',', ' ');

    std::string normal;
    bool in_space = false;
    for (std::size_t i = 0; i < lowered.size();) {
        const std::size_t start = i;
        if (ov::text::is_js_whitespace(ov::text::next_char(lowered, i))) {
            in_space = true;
            continue;
        }
        // A space is written only before a following character, so leading and trailing white
        // space leaves none.
        if (in_space && !normal.empty())
            normal += ' ';
        in_space = false;
        normal.append(lowered, start, i - start);
    }
    if (normal.empty())
        return false;
    return std::ranges::any_of(patterns().greetings, [&](const Regex& r) { return r.contains(normal); });
}

std::string apply_line_cleanup(std::string_view text)
{
    const auto& p = patterns();
    // Runs first so that a line of blanks between two breaks disappears: "a \n  \nb" becomes
    // "a\n\nb", one run of two feeds, and counts as a paragraph end.
    const std::string tidied = p.spaces_before_break.replace_all(text, "$1");

    std::string lines;
    lines.reserve(tidied.size() + 16);
    std::size_t last = 0;
    while (auto brk = p.line_break_run.find(tidied, last)) {
        const std::string_view run = std::string_view(tidied).substr(brk->begin, brk->end - brk->begin);
        lines += punctuate_line_ending(std::string_view(tidied).substr(last, brk->begin - last),
                                       static_cast<std::size_t>(std::ranges::count(run, '\n')));
        lines += run;
        last = brk->end;
    }
    // What follows the last break is copied as it is; without a break after it, no mark is added.
    lines.append(tidied, last);

    // Punctuation goes before spaces: "\n , two" becomes "\n two" and then "\ntwo". The other
    // order would leave the space behind the comma.
    return p.spaces_after_break.replace_all(p.punctuation_after_break.replace_all(lines, "$1"), "$1");
}

} // namespace ov::core::dictionary
