#include "hotkey/desktop/sway_config.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey::desktop {

namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";

std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// sway's modifier names, ASCII case ignored, as bits.
std::optional<unsigned> modifier_bit(std::string_view word)
{
    struct Name {
        std::string_view name;
        unsigned bit;
    };
    static constexpr std::array<Name, 11> kNames{{
        {"shift", 1},
        {"caps", 2},
        {"ctrl", 4},
        {"control", 4},
        {"alt", 8},
        {"mod1", 8},
        {"mod2", 16},
        {"mod3", 32},
        {"mod4", 64},
        {"super", 64},
        {"mod5", 128},
    }};
    const auto wanted = lower(word);
    for (const auto& entry : kNames)
        if (entry.name == wanted)
            return entry.bit;
    return std::nullopt;
}

struct Combination {
    unsigned modifiers = 0;
    xkb_keysym_t key = XKB_KEY_NoSymbol;
    bool operator==(const Combination&) const = default;
};

xkb_keysym_t keysym_of(const std::string& name)
{
    // As sway reads a name: exactly first, then with case ignored.
    xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol)
        sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    return sym == XKB_KEY_NoSymbol ? sym : xkb_keysym_to_lower(sym);
}

std::optional<Combination> parse_combination(std::string_view text)
{
    Combination combination;
    std::optional<xkb_keysym_t> key;
    while (!text.empty()) {
        const auto plus = text.find('+');
        const auto part = text.substr(0, plus);
        if (auto bit = modifier_bit(part)) {
            combination.modifiers |= *bit;
        } else {
            if (key || part.empty())
                return std::nullopt; // two keys or an empty part: not one combination
            key = keysym_of(std::string(part));
        }
        if (plus == std::string_view::npos)
            break;
        text.remove_prefix(plus + 1);
    }
    if (!key || *key == XKB_KEY_NoSymbol)
        return std::nullopt;
    combination.key = *key;
    return combination;
}

std::vector<std::string> words_of(std::string_view line)
{
    std::vector<std::string> words;
    while (true) {
        const auto start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        const auto end = std::min(line.find_first_of(kBlanks), line.size());
        words.emplace_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    return words;
}

// Logical lines: comments dropped, a trailing backslash joins the next line.
std::vector<std::string> logical_lines(std::string_view config)
{
    std::vector<std::string> lines;
    std::string pending;
    while (!config.empty()) {
        const auto newline = config.find('\n');
        std::string_view line = config.substr(0, newline);
        config.remove_prefix(newline == std::string_view::npos ? config.size() : newline + 1);
        const auto first = line.find_first_not_of(kBlanks);
        if (first != std::string_view::npos && line[first] == '#')
            continue;
        while (!line.empty() && kBlanks.find(line.back()) != std::string_view::npos)
            line.remove_suffix(1);
        if (!line.empty() && line.back() == '\\') {
            line.remove_suffix(1);
            pending += line;
            pending += ' ';
            continue;
        }
        pending += line;
        lines.push_back(std::move(pending));
        pending.clear();
    }
    if (!pending.empty())
        lines.push_back(std::move(pending));
    return lines;
}

// `$name` replaced by its value in one pass, longer names first as sway does:
// a value is never looked into again, and the line stops growing at the bound.
std::string expand(std::string text, const std::map<std::string, std::string>& variables)
{
    std::vector<const std::pair<const std::string, std::string>*> ordered;
    for (const auto& entry : variables)
        ordered.push_back(&entry);
    std::ranges::stable_sort(ordered, [](auto* a, auto* b) { return a->first.size() > b->first.size(); });
    std::size_t at = text.find('$');
    while (at != std::string::npos) {
        std::size_t next = at + 1;
        for (const auto* entry : ordered) {
            if (text.compare(at, entry->first.size(), entry->first) != 0)
                continue;
            if (text.size() - entry->first.size() + entry->second.size() > kMaxExpandedLine)
                return text;
            text.replace(at, entry->first.size(), entry->second);
            next = at + entry->second.size();
            break;
        }
        at = text.find('$', next);
    }
    return text;
}

// The combination word of a binding's words: the first that is not a flag.
std::optional<std::string> combination_word(const std::vector<std::string>& words, std::size_t from)
{
    for (std::size_t i = from; i < words.size(); ++i)
        if (!words[i].starts_with("--"))
            return words[i];
    return std::nullopt;
}

// One walk through the configuration and the files it includes, in the order
// sway reads them: variables and blocks carry over from file to file.
class ConfigScan {
public:
    ConfigScan(Combination wanted, const SwayConfigSource& source) : wanted_(wanted), source_(source) {}

    std::expected<bool, std::string> scan(std::string_view config, const std::filesystem::path& folder)
    {
        for (const auto& raw : logical_lines(config)) {
            auto found = scan_line(raw, folder);
            if (!found || *found)
                return found;
        }
        return false;
    }

private:
    enum class Block { Mode, Bindsym, Other };

    bool binds(const std::vector<std::string>& words, std::size_t from) const
    {
        const auto word = combination_word(words, from);
        return word && parse_combination(*word) == wanted_;
    }

    std::expected<bool, std::string> scan_line(const std::string& raw, const std::filesystem::path& folder)
    {
        auto words = words_of(raw);
        if (words.empty())
            return false;
        if (words.front() == "}") {
            if (!blocks_.empty())
                blocks_.pop_back();
            return false;
        }
        if (words.front() == "set" && words.size() >= 3 && words[1].starts_with("$")) {
            std::string value;
            for (std::size_t i = 2; i < words.size(); ++i)
                value += (i > 2 ? " " : "") + words[i];
            variables_[words[1]] = expand(value, variables_);
            return false;
        }
        const std::string expanded = expand(raw, variables_);
        words = words_of(expanded);
        if (words.empty())
            return false;
        const bool opens = words.back() == "{";
        if (!blocks_.empty() && blocks_.back() == Block::Bindsym) {
            // Inside `bindsym { … }` each line is a combination and its command.
            if (binds(words, 0))
                return true;
            if (opens)
                blocks_.push_back(Block::Other);
            return false;
        }
        if (words.front() == "include" && words.size() >= 2) {
            const auto start = expanded.find_first_not_of(kBlanks, expanded.find("include") + 7);
            return include(std::string_view(expanded).substr(start), folder);
        }
        if (words.front() == "mode" && opens) {
            blocks_.push_back(Block::Mode);
            return false;
        }
        if (words.front() == "bindsym") {
            if (opens) {
                blocks_.push_back(Block::Bindsym);
                return false;
            }
            return binds(words, 1);
        }
        if (opens)
            blocks_.push_back(Block::Other);
        return false;
    }

    std::expected<bool, std::string> include(std::string_view pattern, const std::filesystem::path& folder)
    {
        if (!source_.read_include)
            return std::unexpected("the configuration includes " + std::string(pattern));
        auto files = source_.read_include(pattern, folder);
        if (!files)
            return std::unexpected(std::move(files.error()));
        for (const auto& file : *files) {
            // sway reads each file once, however often it is included.
            if (std::ranges::find(included_, file.path) != included_.end())
                continue;
            if (included_.size() >= kMaxIncludedFiles)
                return std::unexpected("the configuration includes more than " + std::to_string(kMaxIncludedFiles) +
                                       " files");
            included_.push_back(file.path);
            auto found = scan(file.text, file.path.parent_path());
            if (!found || *found)
                return found;
        }
        return false;
    }

    const Combination wanted_;
    const SwayConfigSource& source_;
    std::map<std::string, std::string> variables_;
    // What each open brace belongs to: a mode, a bindsym block, or anything else.
    std::vector<Block> blocks_;
    std::vector<std::filesystem::path> included_;
};

} // namespace

std::expected<bool, std::string> sway_config_binds(std::string_view config, std::string_view combination,
                                                   const SwayConfigSource& source)
{
    const auto wanted = parse_combination(combination);
    if (!wanted)
        return false;
    ConfigScan scan(*wanted, source);
    return scan.scan(config, source.folder);
}

} // namespace ov::hotkey::desktop
