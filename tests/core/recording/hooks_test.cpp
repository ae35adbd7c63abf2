#include "core/recording/hooks.hpp"

#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/types.h>
#include <signal.h>

namespace ov::core::recording {
namespace {

using namespace std::chrono_literals;

Hook hook(std::string command, HookTrigger trigger = HookTrigger::BeforeStart)
{
    return {.id = "hook-1", .name = std::nullopt, .trigger = trigger, .os = ov::core::HookOs::Linux,
            .command = std::move(command), .enabled = true};
}

TEST(SelectHooks, OnlyEnabledLinuxHooksOfTheTriggerWithACommandRunInListOrder)
{
    auto disabled = hook("echo a"), darwin = hook("echo b"), after = hook("echo c", HookTrigger::AfterStop),
         blank = hook(" \t\u3000 "), first = hook("echo first"), second = hook(" echo second ");
    disabled.enabled = false;
    darwin.os = ov::core::HookOs::Darwin;
    first.id = "first", second.id = "second";
    const auto chosen = select_hooks({disabled, first, darwin, after, blank, second}, HookTrigger::BeforeStart);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].id, "first");
    EXPECT_EQ(chosen[1].id, "second");
}

TEST(HookDisplayName, TheNameWhenThereIsOneEvenEmptyElseTheId)
{
    auto h = hook("true");
    EXPECT_EQ(hook_display_name(h), "hook-1");
    h.name = "";
    EXPECT_EQ(hook_display_name(h), "");
    h.name = "Pause music";
    EXPECT_EQ(hook_display_name(h), "Pause music");
}

TEST(ChildLibraryPath, EntriesOfTheBundleAndEmptyOnesAreDropped)
{
    using Path = std::optional<std::string>;
    struct Case {
        Path appdir, path;
        std::optional<Path> expected;
    };
    const Case cases[] = {
        {"/tmp/.mount_ab", "/tmp/.mount_ab/usr/lib::/opt/lib", Path("/opt/lib")},
        {"/tmp/.mount_ab", "/tmp/.mount_ab/usr/lib", Path()},
        {"/tmp/.mount_ab", "/tmp/.mount_abc/lib:/tmp/.mount_ab", Path("/tmp/.mount_abc/lib")},
        {"/tmp/.mount_ab/", "/tmp/.mount_ab/lib:/usr/lib:/opt/lib", Path("/usr/lib:/opt/lib")},
        {std::nullopt, "/tmp/.mount_ab/lib", std::nullopt},
        {"", "/tmp/.mount_ab/lib", std::nullopt},
        {"/tmp/.mount_ab", std::nullopt, std::nullopt},
        {"/tmp/.mount_ab", std::string("/a\xff"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(child_library_path(c.appdir, c.path), c.expected) << c.appdir.value_or("-") << " " << c.path.value_or("-");
}

struct RunCase {
    const char* name;
    std::string command;
    bool ok;
    std::string status;
    std::string out;
    std::string err;
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.command;
}

class RunHook : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunHook, ReportsExitOutputAndError)
{
    const auto& c = GetParam();
    const auto run = run_hook(c.command, "test", 5s);
    EXPECT_EQ(run.ok, c.ok);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.stdout_text, c.out);
    EXPECT_EQ(run.stderr_text, c.err);
    if (c.ok)
        EXPECT_EQ(run.error, std::nullopt);
    else
        EXPECT_EQ(run.error, "Command failed: " + c.command + "\n" + c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RunHook,
    ::testing::Values(RunCase{"success", "printf hello", true, "exit code 0", "hello", ""},
                      RunCase{"exit3", "echo oops >&2; exit 3", false, "exit code 3", "", "oops\n"},
                      RunCase{"trigger", "printf %s \"$ORVANE_HOOK\"", true, "exit code 0", "test", ""},
                      RunCase{"noinput", "cat", true, "exit code 0", "", ""},
                      RunCase{"invalid_utf8", "printf '\\377ok'", true, "exit code 0", "\xEF\xBF\xBDok", ""},
                      RunCase{"signal", "kill -9 $$", false, "stopped by a signal", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

bool process_gone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return true;
    // An orphan nobody reaps yet is dead all the same.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(RunHookLimit, ALongCommandIsStoppedWithItsProcessGroupAtTheLimit)
{
    // The limit leaves the shell time to start and print the background pid before it is stopped.
    const auto run = run_hook("sleep 30 & echo $!; sleep 30", "test", 3s);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.status, "timed out");
    const pid_t background = std::stoi(run.stdout_text);
    EXPECT_TRUE(test::wait_until([&] { return process_gone(background); }));
}

TEST(RunHookLimit, AZeroLimitStopsTheCommandAtTheFirstPoll)
{
    EXPECT_EQ(run_hook("sleep 30", "test", 0ms).status, "timed out");
}

TEST(RunHookLimit, OutputHeldOpenByABackgroundProcessIsNotWaitedForPastTheLimit)
{
    // The limit is generous so that a loaded machine still starts the shell in time; the
    // background sleep outlives it by far.
    const auto run = run_hook("sleep 5 & echo hi", "test", 3s);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.status, "exit code 0");
    EXPECT_EQ(run.stdout_text, "");   // its pipe never closed in time
}

// Sets variables for one test and puts the old values back.
class ScopedVariables {
public:
    ScopedVariables(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (auto [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(name, value, 1);
        }
    }
    ~ScopedVariables()
    {
        for (auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RunHookEnvironment, TheChildLosesTheBundleLibrariesAndWeKeepThem)
{
    ScopedVariables vars{{"APPDIR", "/tmp/.mount_ab"}, {"LD_LIBRARY_PATH", "/tmp/.mount_ab/usr/lib::/opt/lib"}};
    EXPECT_EQ(run_hook("printf %s \"$LD_LIBRARY_PATH\"", "test", 5s).stdout_text, "/opt/lib");
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/tmp/.mount_ab/usr/lib::/opt/lib");

    ::setenv("LD_LIBRARY_PATH", "/tmp/.mount_ab/usr/lib", 1);
    EXPECT_EQ(run_hook("printf %s \"${LD_LIBRARY_PATH-unset}\"", "test", 5s).stdout_text, "unset");
}

TEST(RunHookEnvironment, AWithheldVariableStaysOursAndTheOthersReachTheChild)
{
    ScopedVariables vars{{"ORVANE_TEST_ENGINE_ONLY", "ours"}, {"ORVANE_TEST_PASSED_ON", "theirs"}};
    withhold_from_children("ORVANE_TEST_ENGINE_ONLY");
    EXPECT_EQ(run_hook("printf %s \"${ORVANE_TEST_ENGINE_ONLY-unset} ${ORVANE_TEST_PASSED_ON-unset}\"", "test", 5s)
                  .stdout_text,
              "unset theirs");
    EXPECT_STREQ(std::getenv("ORVANE_TEST_ENGINE_ONLY"), "ours");
    const auto child = clean_child_env();
    EXPECT_EQ(std::ranges::count(child, std::string("ORVANE_TEST_PASSED_ON=theirs")), 1);
    EXPECT_EQ(
        std::ranges::count_if(child, [](const std::string& e) { return e.starts_with("ORVANE_TEST_ENGINE_ONLY="); }),
        0);
}

TEST(StartHooks, FailingBeforeStartHooksAreLoggedUnderTheirNameAndOnlySelectedOnesRun)
{
    test::TempDir dir;
    const auto marker = dir.path() / "ran";
    auto failing = hook("exit 3");
    failing.name = "Lights";
    auto unnamed = hook("sleep 30");
    unnamed.id = "abc";
    auto disabled = hook("touch '" + marker.string() + "'");
    disabled.enabled = false;
    auto good = hook("true");

    ov::log::Capture logs;
    // Only the sleeping hook may run out the limit: the others' shells must start and end within it,
    // which a loaded machine cannot promise in a few hundred milliseconds.
    run_start_hook({.hooks = {failing, unnamed, disabled, good}, .timeoutMs = 3000});
    EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Before-recording hook \"Lights\" failed (exit code 3) [E-HOOK-01]"));
    EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Before-recording hook \"abc\" failed (timed out) [E-HOOK-01]"));
    std::size_t errors = 0;
    for (const auto& r : logs.records())
        errors += r.level == ov::log::Level::Error;
    EXPECT_EQ(errors, 2u);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(StartHooks, AfterStopHooksRunOnTheirOwnAndLogTheirFailure)
{
    test::TempDir dir;
    const auto marker = dir.path() / "ran";
    auto failing = hook("exit 2", HookTrigger::AfterStop);
    failing.name = "Resume";
    auto writer = hook("printf %s \"$ORVANE_HOOK\" > '" + marker.string() + "'", HookTrigger::AfterStop);

    ov::log::Capture logs;
    start_after_stop_hooks({.hooks = {failing, writer}, .timeoutMs = 5000});
    ASSERT_TRUE(test::wait_until([&] { return test::read_file(marker) == "afterStop"; }));
    EXPECT_TRUE(test::wait_until([&] {
        return logs.contains(ov::log::Level::Error, "After-recording hook \"Resume\" failed (exit code 2) [E-HOOK-02]");
    }));
}

} // namespace
} // namespace ov::core::recording
