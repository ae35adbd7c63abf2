/*
 * Decides how text goes into the focused application: which shortcut pastes it, and whether spaces
 * need Shift and line breaks are flattened. Both decisions turn the application record into a list
 * of candidate names, which are normalised and compared with the tables, or searched as they are
 * for an assistant's name. Where the names settle nothing, the process table is asked: the folder
 * of the executable for editors, the descendants of the window's process for assistants. No result
 * is kept between calls, so a call that gets that far reads the process table afresh.
 */
#include "platform/system/policy.hpp"

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include <unistd.h>

namespace ov::platform::system {
namespace {

constexpr std::string_view kOwnName = "orvane";

// `text` without every character that is not an ASCII letter or digit.
std::string compact(std::string_view lower)
{
    std::string out;
    for (const char c : lower)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out.push_back(c);
    return out;
}

bool is_word_edge(UChar32 c)
{
    return c == '-' || c == '/' || c == '_' || (c >= 0 && ov::text::is_unicode_whitespace(static_cast<char32_t>(c)));
}

// "codex" standing as a word: at the text's ends or next to white space, "-", "/" or "_".
bool has_codex_word(std::string_view lower)
{
    constexpr std::string_view word = "codex";
    const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
    const auto length = static_cast<int32_t>(lower.size());
    // A hit inside a longer word does not end the search, which goes on one byte further: in
    // "codexx codex" the first hit fails on the "x" behind it, the second stands between a space
    // and the end and counts.
    for (auto at = lower.find(word); at != std::string_view::npos; at = lower.find(word, at + 1)) {
        bool before = at == 0;
        if (!before) {
            auto offset = static_cast<int32_t>(at);
            UChar32 c = 0;
            // Decodes the whole character before the hit, so white space of several bytes is
            // recognised too. Malformed bytes give a negative value, which is_word_edge does not
            // take for an edge.
            U8_PREV(bytes, 0, offset, c);
            before = is_word_edge(c);
        }
        const auto after_at = static_cast<int32_t>(at + word.size());
        bool after = after_at == length;
        if (!after) {
            auto offset = after_at;
            UChar32 c = 0;
            U8_NEXT(bytes, offset, length, c);
            after = is_word_edge(c);
        }
        if (before && after)
            return true;
    }
    return false;
}

// Looks for the tool as a complete path component: "/usr/bin/claude --resume" and
// "/opt/claude/cli.js" match, "/opt/claude-old/x" does not. Expects both arguments in lower case.
bool names_tool(std::string_view lower, std::string_view tool)
{
    const std::string inner = "/" + std::string(tool) + "/";
    const std::string spaced = "/" + std::string(tool) + " ";
    return lower.contains(inner) || lower.contains(spaced) || lower.ends_with("/" + std::string(tool));
}

std::string_view first_word(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    int32_t at = 0;
    bool started = false;
    while (at < length) {
        const int32_t here = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // Malformed bytes decode to a negative value and count as part of the word.
        const bool space = c >= 0 && ov::text::is_unicode_whitespace(static_cast<char32_t>(c));
        if (!started && !space) {
            started = true;
            begin = here;
        } else if (started && space) {
            return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(here - begin));
        }
    }
    return started ? text.substr(static_cast<std::size_t>(begin)) : std::string_view();
}

std::string_view file_name_of(std::string_view word)
{
    const auto slash = word.rfind('/');
    if (slash == std::string_view::npos)
        return word;
    const auto name = word.substr(slash + 1);
    // "/usr/bin/node" gives "node"; a word ending in "/" is returned whole rather than as an empty
    // name.
    return name.empty() ? word : name;
}

} // namespace

std::uint32_t PolicyEnvironment::current_pid()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::vector<std::string> app_name_candidates(const FocusedApp& app)
{
    std::vector<std::string> candidates{app.app_id, app.display_name};
    std::string joined;
    // Class names "a" and "b" become "a.b", for identifiers that are split at their dots; without
    // class names an empty string is added.
    for (std::size_t i = 0; i < app.class_names.size(); ++i)
        joined += (i == 0 ? "" : ".") + app.class_names[i];
    candidates.push_back(std::move(joined));
    if (app.title)
        candidates.push_back(*app.title);
    if (app.executable)
        candidates.push_back(*app.executable);
    candidates.insert(candidates.end(), app.class_names.begin(), app.class_names.end());
    return candidates;
}

std::vector<std::string> normalized_app_names(const FocusedApp& app)
{
    std::vector<std::string> names;
    for (const auto& candidate : app_name_candidates(app))
        if (auto normal = ov::core::desktop::normalize_app_id(candidate))
            names.push_back(std::move(*normal));
    return names;
}

bool matches_app_table(const FocusedApp& app, std::span<const std::string_view> table)
{
    const auto names = normalized_app_names(app);
    return std::ranges::any_of(names,
                               [&](const std::string& name) { return std::ranges::find(table, name) != table.end(); });
}

bool is_code_editor(const FocusedApp& app, const PolicyEnvironment& where)
{
    const auto names = normalized_app_names(app);
    // Tested before the editor table, so a window that carries this program's name is ruled out
    // whatever its other names are.
    if (std::ranges::find(names, kOwnName) != names.end())
        return false;
    if (std::ranges::any_of(names, [](const std::string& name) {
            return std::ranges::find(kCodeEditorNames, name) != kCodeEditorNames.end();
        }))
        return true;
    // Without a usable process there is no executable to look at. The own process is left out here
    // as well, for windows whose names did not give it away.
    if (!app.pid || *app.pid == 0 || *app.pid == where.own_pid)
        return false;
    std::error_code error;
    // The link leads to the running binary: for /opt/foo/foo the packaged application is sought as
    // /opt/foo/resources/app.asar or /opt/foo/resources/app. A process that has ended, or whose
    // link may not be read, counts as no editor.
    const auto executable = std::filesystem::read_symlink(where.proc_root / std::to_string(*app.pid) / "exe", error);
    if (error || !executable.has_parent_path())
        return false;
    const auto directory = executable.parent_path();
    return std::filesystem::exists(directory / "resources" / "app.asar", error) ||
           std::filesystem::exists(directory / "resources" / "app", error);
}

bool find_ai_cli(std::string_view text)
{
    const std::string lower = ov::text::unicode_lower(text);
    // Without spaces and punctuation, spellings such as "Open Code" or "open-code" become
    // "opencode" and need one test.
    const std::string squeezed = compact(lower);
    // The bare word "claude" counts as the entire text or as a path component, not inside a
    // sentence: a window titled "talking to claude" does not match.
    if (lower == "claude" || lower.contains("claude code") || lower.contains("claude-code") ||
        lower.contains("claude_code") || squeezed.contains("claudecode") || names_tool(lower, "claude"))
        return true;
    if (lower == "codex" || lower.contains("openai codex") || lower.contains("@openai/codex") || has_codex_word(lower))
        return true;
    return lower == "opencode" || squeezed.contains("opencode") || names_tool(lower, "opencode");
}

bool process_runs_ai_cli(const ProcessInfo& process)
{
    // The first argument is tested by itself because "claude --resume" as a whole line matches
    // none of the patterns, while its first word does. The whole line then catches scripts run by
    // an interpreter, such as "node /usr/lib/opencode/cli.js".
    return find_ai_cli(process.comm) || find_ai_cli(file_name_of(first_word(process.cmdline))) ||
           find_ai_cli(process.cmdline);
}

SpaceHandling needs_shift_space(const std::optional<FocusedApp>& app, bool wayland, const PolicyEnvironment& where)
{
    constexpr SpaceHandling kAssistant{.shift_space = true, .flatten_line_breaks = true};
    if (app) {
        // The names are tried first because they need no reading of the process table.
        for (const auto& candidate : app_name_candidates(*app))
            if (find_ai_cli(candidate))
                return kAssistant;
        if (app->pid) {
            const auto processes = list_processes(where.proc_root);
            // Holds pointers into `processes`, which must stay unchanged while the walk below uses
            // them.
            std::map<std::uint32_t, std::vector<const ProcessInfo*>> children;
            for (const auto& process : processes)
                children[process.ppid].push_back(&process);
            // Breadth first through every descendant of the window's process, not the process itself.
            std::deque<const ProcessInfo*> queue;
            if (auto found = children.find(*app->pid); found != children.end())
                queue.assign(found->second.begin(), found->second.end());
            std::set<std::uint32_t> visited;
            while (!queue.empty()) {
                const ProcessInfo* process = queue.front();
                queue.pop_front();
                // The table is read entry by entry while processes come and go, so parent links
                // may not fit together and could even form a loop. Expanding a pid at most once
                // makes the walk end.
                if (!visited.insert(process->pid).second)
                    continue;
                if (process_runs_ai_cli(*process))
                    return kAssistant;
                if (auto found = children.find(process->pid); found != children.end())
                    queue.insert(queue.end(), found->second.begin(), found->second.end());
            }
        }
    } else if (wayland) {
        // With no application known there is no process to start from, so an assistant running
        // anywhere in the process table is enough.
        const auto processes = list_processes(where.proc_root);
        if (std::ranges::any_of(processes, process_runs_ai_cli))
            return kAssistant;
    }
    // Reached when no assistant was found. The variable must be exactly "1"; "true" has no effect.
    // It governs the spaces alone, while the line breaks depend on the terminal table.
    const auto forced = where.env("ORVANE_FORCE_SHIFT_SPACE");
    return {.shift_space = forced && *forced == "1",
            .flatten_line_breaks = app && matches_app_table(*app, kTerminalAppIds)};
}

PasteShortcut paste_shortcut_for(const std::optional<FocusedApp>& app, bool wayland, const PolicyEnvironment& where)
{
    if (!app)
        return wayland ? PasteShortcut::ShiftInsert : PasteShortcut::Default;
    // Returns before the editor test, which could not change the answer and might read the process
    // table.
    if (wayland && app->app_id.empty())
        return PasteShortcut::ShiftInsert;
    const bool editor = is_code_editor(*app, where);
    // Without an identifier the terminal tables are not consulted, but an editor can still be
    // recognised by its other names or its executable.
    if (app->app_id.empty())
        return editor ? PasteShortcut::ShiftInsert : PasteShortcut::Default;
    // Must come before the general terminal table, which holds these terminals too: "konsole" is
    // in both and gets Shift+Insert, "kitty" falls through to the next test.
    if (editor || matches_app_table(*app, kShiftInsertTerminalIds))
        return PasteShortcut::ShiftInsert;
    if (matches_app_table(*app, kTerminalAppIds))
        return PasteShortcut::PlainText;
    return PasteShortcut::Default;
}

} // namespace ov::platform::system
