/*
 * Tests the rules that pick a paste shortcut and the handling of spaces for the focused
 * application, and the process reader that those rules lean on. Most tests write a small process
 * table with FakeProc and pass its where() to the policy functions, which then use that folder,
 * process id and environment instead of the real ones. The last test starts real child processes
 * and reads the kernel's own table.
 */
#include "platform/system/policy.hpp"

#include "support/child_process.hpp"
#include "support/env_map.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <unistd.h>

namespace ov::platform::system {
namespace {

using namespace std::string_literals;

// The id doubles as the display name. Without a process id, rules that look at processes have only
// the names to go by.
FocusedApp app(std::string id, std::vector<std::string> classes = {}, std::optional<std::uint32_t> pid = {})
{
    return FocusedApp{.app_id = id, .display_name = id, .class_names = std::move(classes), .pid = pid};
}

// A process table in a temporary folder, laid out as the kernel lays out /proc.
class FakeProc {
public:
    void add(std::uint32_t pid, std::uint32_t ppid, std::string comm, std::string cmdline = "")
    {
        // Example: add(101, 100, "bash") writes "101 (bash) S 100 1 1 0 -1", which is the process
        // id, the name in parentheses, the state and the parent's id.
        add_stat(pid, std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " 1 1 0 -1", comm, cmdline);
    }
    // Takes the stat line as raw text, so that malformed lines can be written too.
    void add_stat(std::uint32_t pid, const std::string& stat, const std::string& comm, const std::string& cmdline)
    {
        const auto dir = root() / std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "stat") << stat;
        std::ofstream(dir / "comm") << comm << "\n";
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }
    std::filesystem::path root() const { return dir_.path() / "proc"; }
    PolicyEnvironment where(const ov::test::EnvMap& env = {})
    {
        // The map is kept in a member because the argument may be a temporary that is gone by the
        // time the returned lookup is used. Each call replaces the map of the call before.
        env_ = env;
        std::filesystem::create_directories(root());
        return {.proc_root = root(), .own_pid = 4242, .env = ov::test::env_lookup(env_)};
    }

private:
    ov::test::TempDir dir_;
    ov::test::EnvMap env_;
};

TEST(PastePolicy, TerminalsEditorsAndBrowsersGetTheirKeystroke)
{
    FakeProc proc;
    const auto where = proc.where();
    struct Case {
        const char* what;
        std::optional<FocusedApp> target;
        bool wayland;
        PasteShortcut expected;
    };
    // The session type matters only in rows without a usable id. With an empty id, X11 still
    // honours an editor class but not a terminal class, while Wayland answers Shift+Insert even
    // for a browser class. Ids are compared without regard to case, and a reverse-domain id such
    // as "com.mitchellh.ghostty" counts as the terminal it ends in.
    const Case cases[] = {
        {"konsole on X11", app("org.kde.konsole"), false, PasteShortcut::ShiftInsert},
        {"konsole on Wayland", app("org.kde.konsole"), true, PasteShortcut::ShiftInsert},
        {"xterm by its class", app("XTerm-ish", {"xterm", "XTerm"}), false, PasteShortcut::ShiftInsert},
        {"Alacritty", app("Alacritty"), false, PasteShortcut::PlainText},
        {"Ghostty by its reverse-domain id", app("com.mitchellh.ghostty"), true, PasteShortcut::PlainText},
        {"WezTerm by its reverse-domain id", app("org.wezfurlong.wezterm"), false, PasteShortcut::PlainText},
        {"a browser", app("firefox"), false, PasteShortcut::Default},
        {"a browser on Wayland", app("firefox"), true, PasteShortcut::Default},
        {"code", app("Code"), false, PasteShortcut::ShiftInsert},
        {"an editor named in its class", app("something", {"code-oss"}), true, PasteShortcut::ShiftInsert},
        {"no application on X11", std::nullopt, false, PasteShortcut::Default},
        {"no application on Wayland", std::nullopt, true, PasteShortcut::ShiftInsert},
        {"empty id on X11, terminal class", app("", {"alacritty"}), false, PasteShortcut::Default},
        {"empty id on X11, editor class", app("", {"code"}), false, PasteShortcut::ShiftInsert},
        {"empty id on Wayland", app("", {"firefox"}), true, PasteShortcut::ShiftInsert},
        {"our own name is never an editor", app("orvane", {"code"}), false, PasteShortcut::Default},
        {"punctuation normalises to nothing", app("...", {"___"}), false, PasteShortcut::Default},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paste_shortcut_for(c.target, c.wayland, where), c.expected) << c.what;
}

TEST(PastePolicy, AnExecutableBesideWebShellResourcesIsAnEditor)
{
    FakeProc proc;
    auto where = proc.where();
    ov::test::TempDir install;
    std::filesystem::create_directories(install.path() / "resources");
    std::ofstream(install.path() / "resources" / "app.asar") << "x";
    std::ofstream(install.path() / "editor") << "x";
    std::filesystem::create_directories(proc.root() / "77");
    // The path under test runs from the process's exe link to the program's folder and from there
    // to resources/app.asar.
    std::filesystem::create_symlink(install.path() / "editor", proc.root() / "77" / "exe");

    EXPECT_TRUE(is_code_editor(app("", {}, 77), where));
    // Id and classes are empty, so the process id alone turns the X11 default into Shift+Insert.
    EXPECT_EQ(paste_shortcut_for(app("", {}, 77), false, where), PasteShortcut::ShiftInsert);
    EXPECT_FALSE(is_code_editor(app("", {}, 78), where)) << "no exe link";
    where.own_pid = 77;
    // The same process was an editor a moment ago; only own_pid has changed.
    EXPECT_FALSE(is_code_editor(app("", {}, 77), where)) << "our own process is never looked up";
}

TEST(AiCliNames, CodexMustStandAsAWord)
{
    struct Case {
        const char* text;
        bool found;
    };
    // Case is ignored. For codex, a slash, hyphen, underscore or space, even the wide U+3000, ends
    // the word, while a letter or a following dot does not: "my_codex_tool" matches, "codex.js"
    // does not. For claude, "/opt/claude/bin" matches but the hidden folder in "/home/u/.claude/x"
    // does not.
    const Case cases[] = {
        {"codex", true},
        {"Codex", true},
        {"codex-", true},
        {" codex", true},
        {"/usr/bin/codex", true},
        {"node /opt/codex/bin.js", true},
        {"my_codex_tool", true},
        {"codex\u3000run", true},
        {"mycodex", false},
        {"codex.js", false},
        {"codexcli", false},
        {"node @openai/codex", true},
        {"OpenAI Codex", true},
        {"claude", true},
        {"Claude Code", true},
        {"claude_code", true},
        {"Claude-Code", true},
        {"CLAUDE.CODE", true},
        {"/home/u/.claude/x", false},
        {"/opt/claude/bin", true},
        {"run /claude --x", true},
        {"x/claude", true},
        {"claudette", false},
        {"opencode", true},
        {"open-code", true},
        {"/x/opencode", true},
        {"vim notes.txt", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_ai_cli(c.text), c.found) << '"' << c.text << '"';
}

TEST(AiCliNames, AProcessIsJudgedByNameProgramAndCommandLine)
{
    EXPECT_TRUE(process_runs_ai_cli({.comm = "claude", .cmdline = "", .pid = 2, .ppid = 1}));
    // The process name is only "node". The match comes from the folder "codex" in the path, since
    // "codex.js" alone would not count.
    EXPECT_TRUE(process_runs_ai_cli(
        {.comm = "node", .cmdline = "/usr/lib/node_modules/@openai/codex/bin/codex.js", .pid = 2, .ppid = 1}));
    EXPECT_TRUE(process_runs_ai_cli({.comm = "node", .cmdline = "/usr/local/bin/opencode --tui", .pid = 2, .ppid = 1}));
    EXPECT_FALSE(process_runs_ai_cli({.comm = "bash", .cmdline = "/bin/bash --login", .pid = 2, .ppid = 1}));
}

TEST(ShiftSpacePolicy, TheWholeTreeBelowTheWindowIsSearchedBreadthFirst)
{
    FakeProc proc;
    proc.add(100, 1, "konsole");
    // The s suffix keeps the zero byte that separates the arguments; a plain literal would be cut
    // off after "/bin/bash".
    proc.add(101, 100, "bash", "/bin/bash\0-l"s);
    proc.add(102, 101, "node", "node\0/usr/lib/node_modules/@openai/codex/bin/codex.js"s);
    proc.add(200, 1, "claude"); // not below the window
    proc.add(300, 1, "kate");
    proc.add(301, 300, "bash");
    proc.add(302, 301, "sleep");
    proc.add(303, 302, "claude");
    const auto where = proc.where();

    // An AI tool switches on both: Shift+Space for spaces, and line breaks flattened.
    const SpaceHandling assistant{.shift_space = true, .flatten_line_breaks = true};
    // Goes from 100 through the shell 101 to 102, a "node" that is recognised only by its command
    // line.
    EXPECT_EQ(needs_shift_space(app("org.kde.konsole", {}, 100), false, where), assistant);
    EXPECT_EQ(needs_shift_space(app("kate", {}, 300), false, where), assistant) << "a great-grandchild counts";
    EXPECT_EQ(needs_shift_space(app("kate", {}, 303), false, where), SpaceHandling{})
        << "the window's own process is not examined";
    // The search starts from the process it is given: 101 is a plain shell, but its child 102
    // matches.
    EXPECT_EQ(needs_shift_space(app("kate", {}, 101), false, where), assistant);
    // No process id is given here, so the application's id decides on its own.
    EXPECT_EQ(needs_shift_space(app("claude"), false, where), assistant) << "the application itself";
    EXPECT_EQ(needs_shift_space(std::nullopt, true, where), assistant) << "Wayland scans every process";
    EXPECT_EQ(needs_shift_space(std::nullopt, false, where), SpaceHandling{}) << "X11 scans nothing without a target";
}

TEST(ShiftSpacePolicy, TerminalsFlattenLineBreaksAndOnlyAnExactOneForcesShiftSpace)
{
    FakeProc proc;
    const SpaceHandling none{};
    // The table is empty, so flattening comes from the terminal's name alone and Shift+Space stays
    // off.
    EXPECT_EQ(needs_shift_space(app("alacritty"), false, proc.where()),
              (SpaceHandling{.shift_space = false, .flatten_line_breaks = true}));
    EXPECT_EQ(needs_shift_space(app("gedit"), false, proc.where({{"ORVANE_FORCE_SHIFT_SPACE", "1"}})),
              (SpaceHandling{.shift_space = true, .flatten_line_breaks = false}));
    // The value is compared as it stands: no trimming, no other words for yes, and an empty value
    // counts as not set.
    for (const char* value : {" 1", "1 ", "true", "yes", ""})
        EXPECT_EQ(needs_shift_space(app("gedit"), false, proc.where({{"ORVANE_FORCE_SHIFT_SPACE", value}})), none)
            << '"' << value << '"';
    // The variable works without a target too, but it never switches on flattening.
    EXPECT_EQ(needs_shift_space(std::nullopt, false, proc.where({{"ORVANE_FORCE_SHIFT_SPACE", "1"}})),
              (SpaceHandling{.shift_space = true, .flatten_line_breaks = false}));
}

TEST(ProcessTable, StatLinesAreReadAfterTheLastParenthesis)
{
    FakeProc proc;
    proc.where();
    // The name itself contains ") ", so fields counted from the first parenthesis would be
    // shifted. After the last one comes "S 7 1 1", which gives parent 7.
    proc.add_stat(10, "10 (we) ird) S 7 1 1", "we) ird", "a\0b\xff\0"s);
    // This entry and the next three must be left out: no parenthesis, a parent of 0, no parent
    // field, and a negative parent.
    proc.add_stat(11, "11 no parenthesis S 7", "x", "");
    proc.add_stat(12, "12 (zero) S 0 1", "zero", "");
    proc.add_stat(13, "13 (short)", "short", "");
    proc.add_stat(14, "14 (neg) S -3", "neg", "");
    std::filesystem::create_directories(proc.root() / "self");
    // Larger than a 32-bit process id can be (at most 4294967295), so the folder must be skipped,
    // not wrapped round to another number.
    std::filesystem::create_directories(proc.root() / "99999999999");

    const auto processes = list_processes(proc.root());
    ASSERT_EQ(processes.size(), 1u);
    // In the command line, the zero byte between arguments becomes a space, the one at the end is
    // dropped, and the invalid byte 0xff becomes U+FFFD, written here as its three UTF-8 bytes.
    EXPECT_EQ(processes[0], (ProcessInfo{.comm = "we) ird", .cmdline = "a b\xef\xbf\xbd", .pid = 10, .ppid = 7}));
    EXPECT_TRUE(list_processes(proc.root() / "missing").empty());
}

// Real processes: a shell whose child shell runs a program named like an AI tool.
TEST(ProcessTable, AGrandchildNamedLikeAnAiToolIsFoundInTheRealProcessTable)
{
    ov::test::TempDir dir;
    // The kernel names a process after the file it was started by, so a link to sleep called
    // "claude" shows up as "claude". The outer shell hands the path on to the inner shell, which
    // runs it as its $0.
    const auto tool = dir.path() / "claude";
    const auto odd = dir.path() / "odd) name";
    std::filesystem::create_symlink("/bin/sleep", tool);
    std::filesystem::create_symlink("/bin/sleep", odd);
    // "; true" keeps each shell from replacing itself with its last command.
    ov::test::ChildProcess window(
        {.argv = {"/bin/sh", "-c", "/bin/sh -c '\"$0\" 60; true' \"$1\"; true", tool.string(), tool.string()}});
    ov::test::ChildProcess strange({.argv = {odd.string(), "60"}});
    const auto window_pid = static_cast<std::uint32_t>(window.pid());

    // Finds the window's child first and then a child of that one named "claude". It has to be
    // polled, because the shells start one after the other and a new process keeps its parent's
    // name until it runs its own program.
    auto grandchild_running = [&] {
        const auto processes = list_processes("/proc");
        std::optional<std::uint32_t> middle;
        for (const auto& p : processes)
            if (p.ppid == window_pid)
                middle = p.pid;
        return middle && std::ranges::any_of(
                             processes, [&](const ProcessInfo& p) { return p.ppid == *middle && p.comm == "claude"; });
    };
    ASSERT_TRUE(ov::test::wait_until(grandchild_running));
    // The lookup answers nothing, so a forcing variable in the environment of the test run cannot
    // produce the expected result.
    const PolicyEnvironment where{.proc_root = "/proc",
                                  .own_pid = static_cast<std::uint32_t>(::getpid()),
                                  .env = [](std::string_view) { return std::optional<std::string>(); }};
    // "gedit" is neither a terminal nor an AI tool by name, so both flags must come from the
    // grandchild.
    EXPECT_EQ(needs_shift_space(app("gedit", {}, window_pid), false, where),
              (SpaceHandling{.shift_space = true, .flatten_line_breaks = true}));

    const auto strange_pid = static_cast<std::uint32_t>(strange.pid());
    std::optional<ProcessInfo> found;
    ASSERT_TRUE(ov::test::wait_until([&] {
        // The name is checked along with the id, since the child may be listed before it has
        // started its own program.
        for (const auto& p : list_processes("/proc"))
            if (p.pid == strange_pid && p.comm == "odd) name")
                found = p;
        return found.has_value();
    }));
    // The test started this process directly, so reading its own id here proves that the parent
    // field was found after a name with a parenthesis in it.
    EXPECT_EQ(found->ppid, static_cast<std::uint32_t>(::getpid()));
}

} // namespace
} // namespace ov::platform::system
