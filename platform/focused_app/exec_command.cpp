#include "platform/focused_app/exec_command.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>

namespace ov::platform::focused_app {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equals_ascii_nocase(text.substr(text.size() - suffix.size()), suffix);
}

// A word that can name an application: not empty, no field code, no option.
bool plain_word(std::string_view word)
{
    return !word.empty() && word.front() != '%' && word.front() != '-';
}

std::string lower_program(const std::vector<std::string>& words)
{
    const std::string_view first = words.front();
    const auto slash = first.rfind('/');
    return ov::text::unicode_lower(slash == std::string_view::npos ? first : first.substr(slash + 1));
}

} // namespace

std::vector<std::string> split_exec_command(std::string_view text)
{
    const std::string trimmed = ov::text::trim_unicode_space(text);
    const std::string_view line = trimmed;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t next = i;
        const char32_t c = ov::text::next_char(line, next);
        if (ov::text::is_unicode_whitespace(c)) {
            i = next;
            continue;
        }
        if (c == '"' || c == '\'') {
            const auto close = line.find(static_cast<char>(c), next);
            const auto end = close == std::string_view::npos ? line.size() : close;
            words.emplace_back(line.substr(next, end - next));
            i = close == std::string_view::npos ? line.size() : close + 1;
            continue;
        }
        std::size_t end = i;
        while (end < line.size()) {
            std::size_t after = end;
            if (ov::text::is_unicode_whitespace(ov::text::next_char(line, after)))
                break;
            end = after;
        }
        words.emplace_back(line.substr(i, end - i));
        i = end;
    }
    if (!words.empty() && equals_ascii_nocase(words.front(), "env")) {
        auto first_kept = words.begin() + 1;
        while (first_kept != words.end() && first_kept->find('=') != std::string::npos)
            ++first_kept;
        words.erase(words.begin(), first_kept);
    }
    return words;
}

std::optional<std::string> exec_program_name(const std::vector<std::string>& words)
{
    if (words.empty())
        return std::nullopt;
    std::string name = lower_program(words);
    if (name.size() >= 4) {
        const std::string_view tail = std::string_view(name).substr(name.size() - 4);
        if (tail == ".exe" || tail == ".cmd" || tail == ".bat")
            name.resize(name.size() - 4);
    }
    return name;
}

std::optional<std::string> launcher_target(const std::vector<std::string>& words)
{
    if (words.empty())
        return std::nullopt;
    const std::string program = lower_program(words);
    if (program == "snap") {
        if (words.size() >= 3 && equals_ascii_nocase(words[1], "run") && plain_word(words[2]))
            return words[2];
        return std::nullopt;
    }
    if (program == "flatpak") {
        const auto run =
            std::ranges::find_if(words, [](const std::string& w) { return equals_ascii_nocase(w, "run"); });
        if (run == words.end())
            return std::nullopt;
        const auto target = std::find_if(run + 1, words.end(), [](const std::string& w) { return plain_word(w); });
        if (target == words.end())
            return std::nullopt;
        return *target;
    }
    if (program == "gtk-launch") {
        if (words.size() < 2)
            return std::nullopt;
        std::string target = words[1];
        if (ends_with_ascii_nocase(ov::text::unicode_lower(target), ".desktop"))
            target.resize(target.size() - 8);
        if (!plain_word(target))
            return std::nullopt;
        return target;
    }
    return std::nullopt;
}

} // namespace ov::platform::focused_app
