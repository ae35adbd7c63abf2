/*
 * Rewrites English text in a casual or very casual tone. apply_tone is the gate: it returns
 * formal, empty and non-English text unchanged and hands the rest to rewrite, which tidies white
 * space, contracts phrases, drops a lone full stop and then either lower-cases words or
 * capitalises the first letter. Each step works on the result of the one before, so their order
 * matters. The compiled patterns are the only shared state, built on first use and read-only
 * afterwards.
 */
#include "core/transcription/tone.hpp"

#include "core/transcription/regex.hpp"
#include "core/text/trim.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ov::core::transcription {

namespace {

using ov::core::TonePreset;
using ov::text::is_js_whitespace;
using ov::text::next_char;
using ov::text::trim_js;

struct Contraction {
    std::string_view phrase;
    std::string_view replacement;
    bool casual; // false: very casual only
};

// Rules run in this order, and a rule's index here is also the index of its pattern in
// Patterns::contractions.
constexpr std::array<Contraction, 6> kContractions{{
    {"I am", "I'm", true},
    {"you are", "you're", true},
    {"do not", "don't", true},
    {"will not", "won't", true},
    {"cannot", "can't", true},
    {"going to", "gonna", false},
}};

// Each entry counts once, however often it occurs. Entries may overlap: "thank you" alone matches
// "you" and "thanks?", which already makes two.
constexpr std::array<std::string_view, 16> kEnglishWords{
    "\\bi\\b",   "\\byou\\b",  "\\bwe\\b",  "\\bit\\b",   "\\bthe\\b",     "\\band\\b",
    "\\bthis\\b", "\\bthat\\b", "\\bis\\b",  "\\bare\\b",  "\\bam\\b",      "\\bwas\\b",
    "\\bwere\\b", "\\bplease\\b", "\\bthanks?\\b", "\\bthank you\\b",
};

// One character from any of these scripts is enough to rule English out.
constexpr std::string_view kNonLatin =
    "[\\p{Arabic}\\p{Armenian}\\p{Bengali}\\p{Canadian_Aboriginal}\\p{Cherokee}\\p{Cyrillic}\\p{Devanagari}"
    "\\p{Georgian}\\p{Greek}\\p{Gujarati}\\p{Gurmukhi}\\p{Han}\\p{Hangul}\\p{Hebrew}\\p{Hiragana}\\p{Katakana}"
    "\\p{Kannada}\\p{Khmer}\\p{Lao}\\p{Malayalam}\\p{Myanmar}\\p{Oriya}\\p{Sinhala}\\p{Syriac}\\p{Tamil}"
    "\\p{Telugu}\\p{Thaana}\\p{Thai}\\p{Tibetan}]";

// A text with this many English function words is taken for English.
constexpr int kEnglishWordsNeeded = 2;

struct Patterns {
    std::vector<Regex> contractions{};
    std::vector<Regex> english_words{};
    Regex non_latin;
};

const Patterns& patterns()
{
    // Built once, then only read: a function-local static is initialised exactly once across threads.
    static const Patterns compiled = [] {
        // Regex has no default constructor, so this member must be given when the struct is made;
        // the vectors are filled afterwards.
        Patterns p{.non_latin = Regex::unicode(kNonLatin)};
        for (const auto& rule : kContractions)
            p.contractions.push_back(Regex::ascii_caseless("\\b" + std::string(rule.phrase) + "\\b"));
        for (auto word : kEnglishWords)
            p.english_words.push_back(Regex::ascii_caseless(word));
        return p;
    }();
    return compiled;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_sentence_mark(char c) { return c == '.' || c == '!' || c == '?'; }
// Line breaks are left out so that tidy_lines can collapse spaces without joining lines.
bool is_horizontal_space(char32_t c) { return c != U'\n' && c != U'\r' && is_js_whitespace(c); }

// Where the run of white space (or of anything else) that starts at `i` ends.
std::size_t end_of_run(std::string_view text, std::size_t i, bool space)
{
    while (i < text.size()) {
        std::size_t next = i;
        // next_char moves the index it is given, so a copy is advanced and kept only when the
        // character belongs to the run.
        if (is_js_whitespace(next_char(text, next)) != space)
            break;
        i = next;
    }
    return i;
}

bool looks_english(std::string_view text)
{
    const auto& p = patterns();
    if (p.non_latin.contains(text))
        return false;
    const std::string lower = ov::text::unicode_lower(text);
    int found = 0;
    for (const auto& word : p.english_words) {
        // Stops at the second hit; the remaining patterns are not tried.
        if (word.contains(lower) && ++found >= kEnglishWordsNeeded)
            return true;
    }
    return false;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t pos = 0;
    // `from` must not be empty, or the position would never advance. Replaced text is not searched
    // again.
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text.substr(pos));
    return out;
}

// Every run of horizontal white space in every line becomes one space; lines are trimmed, empty ones kept.
std::string tidy_lines(std::string_view text)
{
    std::string out;
    std::string line;
    auto finish_line = [&] {
        // White space at the line's edges has already shrunk to single spaces, which this trim
        // removes: "a  \n\n b" becomes "a\n\nb".
        out.append(trim_js(line));
        line.clear();
    };
    bool in_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_char(text, i);
        if (c == U'\n') {
            finish_line();
            out += '\n';
            in_space = false;
        } else if (is_horizontal_space(c)) {
            if (!in_space)
                line += ' ';
            in_space = true;
        } else {
            line.append(text, start, i - start);
            in_space = false;
        }
    }
    // The last line has no newline to finish it, so it is added here.
    finish_line();
    return out;
}

std::string contract(std::string_view text, const Regex& pattern, std::string_view replacement)
{
    std::string out;
    std::size_t pos = 0;
    // Searches the whole text from an offset instead of a cut-off rest, so \b still sees the
    // character before `pos`.
    while (auto match = pattern.find(text, pos)) {
        out.append(text, pos, match->begin - pos);
        const std::size_t at = out.size();
        out.append(replacement);
        // Carries a capital over from the matched phrase: "Do not" becomes "Don't", "do not"
        // becomes "don't".
        if (is_ascii_upper(text[match->begin]) && is_ascii_lower(replacement.front()))
            out[at] = static_cast<char>(out[at] - 'a' + 'A');
        pos = match->end;
    }
    out.append(text.substr(pos));
    return out;
}

// A single sentence loses its final full stop; several sentences, and a trailing ellipsis, keep theirs.
std::string drop_lone_full_stop(std::string text)
{
    const std::string_view trimmed = trim_js(text);
    // Counts marks anywhere in the text, not just at sentence ends: "Done." loses its stop, while
    // "Version 1.5 is out." has two marks and keeps it.
    const auto marks = std::ranges::count_if(text, is_sentence_mark);
    if (!trimmed.ends_with('.') || marks > 1 || trimmed.ends_with(".."))
        return text;
    // `trimmed` is a view into `text`, so the pointer difference gives its offset. It must be
    // worked out before the text is changed.
    const auto stop = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size() - 1;
    // Erases to the end, so white space after the stop goes too.
    text.erase(stop);
    return text;
}

void capitalise_first_letter(std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!is_js_whitespace(next_char(text, i))) {
            // Only the first character that isn't white space is looked at: a quotation mark or a
            // non-ASCII letter there leaves the text unchanged.
            if (is_ascii_lower(text[start]))
                text[start] = static_cast<char>(text[start] - 'a' + 'A');
            return;
        }
    }
}

// ", " → " ": a comma before white space goes and the white space becomes one space.
std::string drop_commas(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t after = i + 1;
        // "yes, no" becomes "yes no", while "1,000" and a comma at the very end are kept because
        // no white space follows. A line break after a comma counts as white space and becomes a
        // space as well.
        const std::size_t space_end = text[i] == ',' ? end_of_run(text, after, true) : after;
        if (space_end > after) {
            out += ' ';
            i = space_end;
        } else {
            out += text[i++]; // bytes of other characters are copied one by one, unchanged
        }
    }
    return out;
}

// A capitalised word inside a sentence (a name) keeps its capital; "NASA", "iPhone" and sentence starts do not.
bool keeps_capital(std::string_view word)
{
    // Measures from the first to the last ASCII letter, so punctuation around a word is ignored:
    // "(Anna)," is judged as "Anna".
    const auto first = word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    if (first == std::string_view::npos)
        return false;
    const auto last = word.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // A single letter never keeps its capital, which is how "I" becomes "i".
    if (last - first + 1 < 2 || !is_ascii_upper(word[first]))
        return false;
    for (std::size_t k = first + 1; k <= last; ++k) {
        if (!is_ascii_lower(word[k]))
            return false;
    }
    return true;
}

// Most words are plain ASCII, whose Unicode lower case is the ASCII one; only the others need ICU.
void append_lower(std::string& out, std::string_view word)
{
    if (std::ranges::any_of(word, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out.append(ov::text::unicode_lower(word));
        return;
    }
    for (char c : word)
        out += is_ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Walks the text in alternating runs of white space and words: "Hi Anna. See Bob" becomes "hi
// Anna. see Bob". "Hi" and "See" start sentences and lose their capitals, the two names do not.
std::string lower_case_words(std::string_view text)
{
    std::string out;
    bool sentence_start = true;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        std::size_t probe = i;
        const bool space = is_js_whitespace(next_char(text, probe));
        // The run's kind comes from its own first character, so it holds at least that character
        // and the loop moves on; run.back() below relies on this.
        i = end_of_run(text, start, space);
        const std::string_view run = text.substr(start, i - start);
        if (space) {
            out.append(run);
            // A new line starts a sentence even without a mark before it. Other white space leaves
            // the flag as it was.
            if (run.find('\n') != std::string_view::npos)
                sentence_start = true;
            continue;
        }
        if (!sentence_start && keeps_capital(run))
            out.append(run);
        else
            append_lower(out, run);
        sentence_start = is_sentence_mark(run.back());
    }
    return out;
}

std::string rewrite(std::string_view input, TonePreset preset)
{
    const bool very_casual = preset == TonePreset::VeryCasual;
    // Line endings are unified first because tidy_lines splits on "\n" alone. Tidying comes before
    // the contractions because their phrases hold exactly one space: "do  not" would not match.
    std::string text(trim_js(tidy_lines(replace_all(input, "\r\n", "\n"))));
    const auto& rules = patterns().contractions;
    for (std::size_t r = 0; r < kContractions.size(); ++r) {
        if (kContractions[r].casual || very_casual)
            text = contract(text, rules[r], kContractions[r].replacement);
    }
    // The ellipsis character is spelled out first so that "wait…" ends in several dots and keeps
    // them.
    text = drop_lone_full_stop(replace_all(text, "\u2026", "..."));
    // Lower-casing runs after the contractions, so the capitals they carry over are judged like
    // those of other words.
    if (very_casual)
        text = lower_case_words(drop_commas(text));
    else
        capitalise_first_letter(text);
    // A text of just "." is empty once its stop is dropped, so the input is returned untouched
    // instead of nothing.
    if (trim_js(text).empty())
        return std::string(input);
    return text;
}

} // namespace

std::string apply_tone(std::string_view text, TonePreset preset, std::string_view language)
{
    if (text.empty())
        return {};
    if (preset == TonePreset::Formal)
        return std::string(text);
    // The word count runs only for "auto"; "en" is taken at its word. The comparison is exact, so
    // a code with a region passes through unchanged.
    if (language == "en" || (language == "auto" && looks_english(text)))
        return rewrite(text, preset);
    return std::string(text);
}

} // namespace ov::core::transcription
