/*
 * Finds phrases by sliding a window over the words of a text and comparing its letters and digits
 * with the variants stored per replacement. Entries are first folded into groups; each pass then
 * builds an index over those groups and, from each start word, tries windows of growing width.
 * Exact and fuzzy hits of all widths compete in one ranking, and a winner is recorded as a byte
 * range while the scan jumps past it. The text itself is left alone until the scan ends, since
 * words, ranges and views all hold offsets into it; the replacements are spliced in last.
 */
#include "core/dictionary/smart.hpp"

#include "core/transcription/regex.hpp"
#include "core/text/case.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace ov::core::dictionary {

namespace {

using ov::core::transcription::Regex;

constexpr std::size_t kMaxWindow = 4;
constexpr std::size_t kFuzzyKeyBytes = 6;
// Structural entries need a longer key before their find text may match fuzzily, and both edges
// must agree as well.
constexpr std::size_t kStructuralFuzzyKeyBytes = 10;
constexpr std::size_t kShortestFuzzyForm = 6;   // forms must be longer than 5 bytes
constexpr std::size_t kOneEditBelow = 9;        // variants shorter than this allow one edit, others two
// The floor tightens the edit allowance. One edit in 6 bytes gives 1 - 1/6 = 0.83 and passes; two
// edits in 11 bytes give 0.818 and fail, so two edits need at least 12 bytes in the longer form.
constexpr double kSimilarityFloor = 0.82;
constexpr std::size_t kEdgeBytes = 2;

const Regex& word_pattern()
{
    // Built on the first call and shared by later ones, so the pattern is compiled once.
    static const Regex pattern = Regex::unicode("[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*");
    return pattern;
}

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_ascii(std::string_view text)
{
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every ASCII letter or digit of a text lies inside one of its words, and the
// words' apostrophes and hyphens are dropped, so the normal form is the
// text's ASCII letters and digits in order.
void append_normal_form(std::string& out, std::string_view text, bool case_sensitive)
{
    // Declared outside the branch because `text` may point into it for the rest of the function.
    std::string lowered;
    if (!case_sensitive && !is_ascii(text)) {
        lowered = ov::text::unicode_lower(text); // may turn a non-ASCII letter into an ASCII one (K, İ)
        text = lowered;
    }
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (!is_ascii_alnum(c))
            continue;
        if (!case_sensitive && c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c + 32);
        out += static_cast<char>(c);
    }
}

// Byte offsets into the searched text, with `end` one past the last byte.
struct WordRange {
    std::size_t begin;
    std::size_t end;
};

std::vector<WordRange> find_words(std::string_view text)
{
    std::vector<WordRange> words;
    std::size_t at = 0;
    while (auto match = word_pattern().find(text, at)) {
        words.push_back({match->begin, match->end});
        // The pattern needs at least one character, so each match moves `at` forward and the loop
        // ends.
        at = match->end;
    }
    return words;
}

// The edit distance of single bytes when it is at most `limit`; nothing once
// a whole row exceeds it, which cannot come back under. Only the band of cells
// within `limit` of the diagonal can stay under it, so only those are filled.
std::optional<std::size_t> bounded_edit_distance(std::string_view a, std::string_view b, std::size_t limit)
{
    // Stands for every distance beyond the limit. Cells are capped to it, so the exact size of a
    // hopeless distance is never tracked.
    const std::size_t over = limit + 1;
    // The two rows keep their capacity between calls on a thread; the assigns below wipe what the
    // last call left.
    thread_local std::vector<std::size_t> previous;
    thread_local std::vector<std::size_t> row;
    previous.assign(b.size() + 1, over);
    row.assign(b.size() + 1, over);
    for (std::size_t j = 0; j <= std::min(b.size(), limit); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t from = i > limit ? i - limit : 0;
        const std::size_t to = std::min(b.size(), i + limit);
        // After the swap this row still holds values from two rows back. The first cell of the
        // band reads its left neighbour, so that one must be reset: with limit 1 and i = 3 the
        // band starts at 2 and row[1] would be stale.
        if (from > 0)
            row[from - 1] = over;
        // When the band lies wholly past the end of `b`, no cell is filled and this stays over the
        // limit, which ends the search.
        std::size_t smallest = over;
        for (std::size_t j = from; j <= to; ++j) {
            // Column 0 is the cost of deleting the first i bytes of `a`; it has no left or
            // diagonal neighbour to read.
            std::size_t cell = j == 0 ? i : std::min(previous[j] + 1, row[j - 1] + 1);
            if (j > 0)
                cell = std::min(cell, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1));
            row[j] = std::min(cell, over);
            smallest = std::min(smallest, row[j]);
        }
        if (smallest > limit)
            return std::nullopt;
        std::swap(previous, row);
    }
    return previous[b.size()] <= limit ? std::optional(previous[b.size()]) : std::nullopt;
}

// Together with std::equal_to<> this lets the map be searched by a string_view, without building a
// string for each window.
struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A fuzzy variant as the pass looks it up: by its first two bytes and by its last two.
struct FuzzyRef {
    std::uint32_t group;
    // Points into the groups the index was built from, so they must outlive it and stay unchanged.
    const SmartVariant* variant;
};

// Packs two edge bytes into one number: the front of "hello" gives 0x6865. The text must have at
// least two bytes, or the subtraction wraps and the reads leave the view.
std::uint16_t edge_key(std::string_view s, bool front)
{
    const std::size_t at = front ? 0 : s.size() - kEdgeBytes;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]));
}

// The variants of every group, indexed so a window meets only the few it
// could match. Kind 0 holds the case-folded variants, kind 1 the case-kept.
struct VariantIndex {
    std::unordered_map<std::string, std::vector<std::uint32_t>, TransparentHash, std::equal_to<>> exact[2];
    std::unordered_map<std::uint16_t, std::vector<FuzzyRef>> by_first[2];
    std::unordered_map<std::uint16_t, std::vector<FuzzyRef>> by_last[2];
    bool used[2]{false, false};
    // The widest window of any group bounds the scan; the narrower limit of a single group is
    // checked at each hit.
    std::size_t window = 0;
    // Lengths that can meet a variant at all, so most windows skip the lookups.
    std::vector<bool> exact_length[2];
    std::size_t fuzzy_shortest[2]{SIZE_MAX, SIZE_MAX};
    std::size_t fuzzy_longest[2]{0, 0};

    bool may_equal(int kind, std::size_t length) const
    {
        return length < exact_length[kind].size() && exact_length[kind][length];
    }
    bool may_approach(int kind, std::size_t length) const
    {
        // Two is the largest number of edits a variant can allow. Adding it on both sides avoids
        // an unsigned subtraction, and with no fuzzy variants the initial SIZE_MAX makes the test
        // fail.
        return length + 2 >= fuzzy_shortest[kind] && length <= fuzzy_longest[kind] + 2;
    }

    explicit VariantIndex(std::span<const SmartGroup> groups)
    {
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            const auto& group = groups[g];
            window = std::max(window, group.window);
            for (const auto& v : group.exact_variants) {
                const int kind = v.case_sensitive ? 1 : 0;
                used[kind] = true;
                if (exact_length[kind].size() <= v.text.size())
                    exact_length[kind].resize(v.text.size() + 1);
                exact_length[kind][v.text.size()] = true;
                auto& list = exact[kind][v.text];
                // Groups are visited in rising order, so a repeat of this group can only be the
                // last element.
                if (list.empty() || list.back() != g)
                    list.push_back(g);
            }
            for (const auto& v : group.fuzzy_variants) {
                const int kind = v.case_sensitive ? 1 : 0;
                used[kind] = true;
                if (v.text.size() < kEdgeBytes)
                    continue;
                fuzzy_shortest[kind] = std::min(fuzzy_shortest[kind], v.text.size());
                fuzzy_longest[kind] = std::max(fuzzy_longest[kind], v.text.size());
                by_first[kind][edge_key(v.text, true)].push_back({g, &v});
                by_last[kind][edge_key(v.text, false)].push_back({g, &v});
            }
        }
    }
};

// One possible replacement: the byte range of a window and the group that matched it. Exact hits
// carry distance 0.
struct Candidate {
    std::uint32_t group;
    bool fuzzy;
    std::size_t distance;
    std::size_t begin;
    std::size_t end;
};

// Negative when `a` ranks before `b`, zero when they rank equal.
int compare_rank(const Candidate& a, const Candidate& b)
{
    // An exact hit beats a fuzzy one even when the fuzzy one covers more text. Among equals the
    // smaller distance wins, then the longer range.
    if (a.fuzzy != b.fuzzy)
        return a.fuzzy ? 1 : -1;
    if (a.distance != b.distance)
        return a.distance < b.distance ? -1 : 1;
    const std::size_t la = a.end - a.begin;
    const std::size_t lb = b.end - b.begin;
    if (la != lb)
        return la > lb ? -1 : 1;
    return 0;
}

// Whether the fuzzy variant `v` accepts the window form `f`, and at what distance.
std::optional<std::size_t> fuzzy_distance(std::string_view f, std::string_view v, bool structural)
{
    // "kuberntes" against "kubernetes" is 9 bytes against 10: two edits are allowed, both edges
    // agree, the distance is 1 and the similarity 0.9, so it is accepted. Two swapped letters
    // count as two edits, so "recieve" misses the 7-byte "receive", which allows one.
    const std::size_t allowed = v.size() < kOneEditBelow ? 1 : 2;
    const std::size_t longer = std::max(f.size(), v.size());
    // The difference in length is a lower bound of the edit distance, so this rejects without
    // filling a row.
    if (longer - std::min(f.size(), v.size()) > allowed)
        return std::nullopt;
    const std::size_t k = std::min({kEdgeBytes, f.size(), v.size()});
    const int agreements = (f.substr(0, k) == v.substr(0, k)) + (f.substr(f.size() - k) == v.substr(v.size() - k));
    if (agreements < (structural ? 2 : 1))
        return std::nullopt;
    const auto d = bounded_edit_distance(f, v, allowed);
    if (!d || 1.0 - static_cast<double>(*d) / static_cast<double>(longer) < kSimilarityFloor)
        return std::nullopt;
    return d;
}

class Ranking {
public:
    explicit Ranking(std::span<const SmartGroup> groups) : groups_(groups) {}

    void offer(const Candidate& c)
    {
        if (!best_) {
            best_ = c;
            ambiguous_ = false;
            return;
        }
        const int order = compare_rank(c, *best_);
        if (order < 0) {
            best_ = c;
            // A better candidate settles any tie among the weaker ones before it.
            ambiguous_ = false;
        } else if (order == 0 && groups_[c.group].replacement != groups_[best_->group].replacement) {
            // Equal rank with different replacements gives no ground to choose. The mark stays
            // until a strictly better candidate arrives.
            ambiguous_ = true;
        }
    }

    // A tie yields nothing, so no replacement starts at this word.
    std::optional<Candidate> chosen() const { return ambiguous_ ? std::nullopt : best_; }

private:
    std::span<const SmartGroup> groups_;
    std::optional<Candidate> best_;
    bool ambiguous_ = false;
};

} // namespace

std::string normalize_smart_text(std::string_view text, bool case_sensitive)
{
    std::string out;
    append_normal_form(out, text, case_sensitive);
    return out;
}

std::size_t count_words(std::string_view text) { return find_words(text).size(); }

void push_unique_variant(std::vector<SmartVariant>& variants, SmartVariant variant)
{
    if (std::ranges::find(variants, variant) == variants.end())
        variants.push_back(std::move(variant));
}

void add_smart_entry(std::vector<SmartGroup>& groups, const ov::core::DictionaryEntry& entry,
                     const std::string& replacement, bool structural)
{
    const bool cs = entry.caseSensitive;
    std::string key = normalize_smart_text(entry.incorrect, cs);
    // A find text without ASCII letters or digits, such as one in Cyrillic, has no normal form and
    // joins no group.
    if (key.empty())
        return;
    auto group = std::ranges::find(groups, replacement, &SmartGroup::replacement);
    if (group == groups.end()) {
        groups.push_back({.replacement = replacement, .exact_variants = {}, .fuzzy_variants = {}, .window = 2, .structural = structural});
        group = groups.end() - 1;
    }
    const std::size_t fuzzy_from = structural ? kStructuralFuzzyKeyBytes : kFuzzyKeyBytes;
    // Copies the key, which the exact variant below then moves; the order of the two matters.
    if (key.size() >= fuzzy_from)
        push_unique_variant(group->fuzzy_variants, {key, cs});
    push_unique_variant(group->exact_variants, {std::move(key), cs});
    // The replacement is a variant of itself, so its own words in another shape are brought to its
    // spelling: with "follow-up" as replacement, "Follow up" has the form "followup" and is
    // rewritten. Shorter forms are left out.
    if (std::string own = normalize_smart_text(replacement, cs); own.size() >= kFuzzyKeyBytes) {
        push_unique_variant(group->exact_variants, {own, cs});
        push_unique_variant(group->fuzzy_variants, {std::move(own), cs});
    }
    const std::size_t words = std::max(count_words(entry.incorrect), count_words(replacement));
    // One word more than the longer side, so a phrase is still met when one of its words was
    // split: two words give a window of 3, and four stay at 4 through the clamp. A group shared by
    // several entries keeps the widest.
    const std::size_t window = std::clamp<std::size_t>(words == 0 ? 2 : words + 1, 2, kMaxWindow);
    group->window = std::max(group->window, window);
}

SmartResult apply_smart_groups(std::span<const SmartGroup> groups, std::string text)
{
    const auto words = find_words(text);
    if (words.empty() || groups.empty())
        return {std::move(text), false};
    const VariantIndex index(groups);
    const std::string_view view = text;

    // Filled from left to right without overlaps, which the splicing at the end relies on.
    std::vector<Candidate> chosen;
    std::vector<std::uint32_t> exact_groups;
    std::vector<std::pair<std::uint32_t, std::size_t>> fuzzy_groups;   // group, smallest distance
    std::string forms[2];
    std::size_t i = 0;
    while (i < words.size()) {
        Ranking ranking(groups);
        forms[0].clear();
        forms[1].clear();
        // Near the end of the text fewer words remain, and the cap keeps the index of the window's
        // last word in range.
        const std::size_t widest = std::min(index.window, words.size() - i);
        for (std::size_t w = 1; w <= widest; ++w) {
            const WordRange range{words[i].begin, words[i + w - 1].end};
            // Each window's forms extend the previous window's by the words it adds.
            const std::size_t added_from = w == 1 ? words[i].begin : words[i + w - 2].end;
            // Starts at the end of the previous word, so it includes the gap, whose spaces and
            // punctuation the normal form drops: "follow" grows by " up" to "followup".
            const std::string_view added = view.substr(added_from, range.end - added_from);
            exact_groups.clear();
            fuzzy_groups.clear();
            for (int kind = 0; kind < 2; ++kind) {
                if (!index.used[kind])
                    continue;
                // Must run before the length test skips the rest: wider windows build on this form
                // and would otherwise lack these words.
                append_normal_form(forms[kind], added, kind == 1);
                const std::string_view form = forms[kind];
                if (!index.may_equal(kind, form.size()))
                    continue;
                if (auto hit = index.exact[kind].find(form); hit != index.exact[kind].end()) {
                    for (auto g : hit->second) {
                        // The same group can turn up through both kinds, and its own window may be
                        // narrower than the index's.
                        if (groups[g].window >= w && std::ranges::find(exact_groups, g) == exact_groups.end())
                            exact_groups.push_back(g);
                    }
                }
            }
            // A second loop, because the exact hits of both kinds must be known first: a group
            // that matched exactly is not tried fuzzily at this width.
            for (int kind = 0; kind < 2; ++kind) {
                const std::string_view form = forms[kind];
                // The minimum length also meets the two-byte need of edge_key.
                if (!index.used[kind] || form.size() < kShortestFuzzyForm || !index.may_approach(kind, form.size()))
                    continue;
                auto consider = [&](const FuzzyRef& ref) {
                    const auto& group = groups[ref.group];
                    if (group.window < w || std::ranges::find(exact_groups, ref.group) != exact_groups.end())
                        return;
                    const auto d = fuzzy_distance(form, ref.variant->text, group.structural);
                    if (!d)
                        return;
                    // Several variants of one group may fit; the group is offered once, with its
                    // smallest distance.
                    auto seen = std::ranges::find(fuzzy_groups, ref.group, &std::pair<std::uint32_t, std::size_t>::first);
                    if (seen == fuzzy_groups.end())
                        fuzzy_groups.emplace_back(ref.group, *d);
                    else
                        seen->second = std::min(seen->second, *d);
                };
                const auto first = edge_key(form, true);
                if (auto hit = index.by_first[kind].find(first); hit != index.by_first[kind].end())
                    std::ranges::for_each(hit->second, consider);
                // A variant sharing both edges was met through its first two bytes already.
                if (auto hit = index.by_last[kind].find(edge_key(form, false)); hit != index.by_last[kind].end()) {
                    for (const auto& ref : hit->second) {
                        if (edge_key(ref.variant->text, true) != first)
                            consider(ref);
                    }
                }
            }
            for (auto g : exact_groups)
                ranking.offer({g, false, 0, range.begin, range.end});
            for (const auto& [g, d] : fuzzy_groups)
                ranking.offer({g, true, d, range.begin, range.end});
        }
        if (auto best = ranking.chosen()) {
            chosen.push_back(*best);
            // Skips the words the replacement covers, so the next window starts after it and
            // ranges cannot overlap.
            while (i < words.size() && words[i].end <= best->end)
                ++i;
        } else {
            // Without a winner only one word is passed, since a match may still begin at the next.
            ++i;
        }
    }
    if (chosen.empty())
        return {std::move(text), false};

    SmartResult result;
    result.text.reserve(text.size());
    std::size_t last = 0;
    for (const auto& c : chosen) {
        // Text between the ranges is copied byte for byte, so spacing and punctuation outside a
        // match survive.
        result.text.append(view, last, c.begin - last);
        result.text += groups[c.group].replacement;
        result.structural = result.structural || groups[c.group].structural;
        last = c.end;
    }
    result.text.append(view, last);
    return result;
}

} // namespace ov::core::dictionary
