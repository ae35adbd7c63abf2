/*
 * Exercises ChildProcess and run_program() with small shell programs: how a child is stopped, how
 * a failed start is reported, and how environment, input, output and exit codes pass through. The
 * stop tests watch the process group rather than the leader, because the shell's own children are
 * what could be left behind.
 */
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <fstream>

namespace ov::test {
namespace {

// Signal 0 only probes for existence. Any error but ESRCH still means that some member exists, and
// so does a zombie that has not been reaped.
bool group_alive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

TEST(ChildProcess, StopEndsTheWholeProcessGroup)
{
    ChildProcess child({.argv = {"sh", "-c", "sleep 300 & sleep 300 & wait"}});
    // Taken before stop(), which resets the pid to -1.
    const pid_t group = child.pid();
    ASSERT_TRUE(child.running());
    child.stop();
    EXPECT_TRUE(wait_until([&] { return !group_alive(group); }, 5s)) << "a grandchild outlived stop()";
}

TEST(ChildProcess, ProgramThatIgnoresTermIsKilledAfterTheGrace)
{
    TempDir dir;
    const auto log = dir.path() / "sh.log";
    ChildProcess child(
        {.argv = {"sh", "-c", "trap '' TERM; echo trapped; while :; do sleep 0.05; done"}, .log_file = log});
    const pid_t group = child.pid();
    // A TERM that came before the trap would end the shell at once and prove nothing.
    ASSERT_TRUE(wait_until([&] { return read_file(log) == "trapped\n"; }));
    child.stop(200ms);
    // The leader is reaped by stop(); a killed grandchild until init gets to it.
    EXPECT_TRUE(wait_until([&] { return !group_alive(group); }, 5s)) << "a grandchild outlived the kill";
}

TEST(ChildProcess, MissingProgramIsAnErrorNotAChild)
{
    // A bare name fails in the PATH search, before any fork. A name with a slash skips that
    // search, so the error comes from exec.
    EXPECT_THROW(ChildProcess({.argv = {"orvane-no-such-program"}}), std::runtime_error);
    EXPECT_THROW(ChildProcess({.argv = {"/nonexistent/orvane-no-such-program"}}), std::system_error);
}

TEST(ChildProcess, EnvironmentIsSetAndRemovedAsAsked)
{
    ::setenv("ORVANE_RIG_DOOMED", "present", 1);
    // The form ${X-unset} prints "unset" only for a missing variable, so one that was merely
    // emptied would show up as "value|".
    auto result = run_program({"sh", "-c", "echo \"${ORVANE_RIG_SET}|${ORVANE_RIG_DOOMED-unset}\""},
                              {{"ORVANE_RIG_SET", "value"}, {"ORVANE_RIG_DOOMED", std::nullopt}});
    ::unsetenv("ORVANE_RIG_DOOMED");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "value|unset\n");
}

TEST(ChildProcess, StandardInputIsFedAndOutputLogged)
{
    TempDir dir;
    const auto log = dir.path() / "cat.log";
    ChildProcess child({.argv = {"cat"}, .stdin_data = std::string("fed through stdin"), .log_file = log});
    // cat ends only at end-of-file, so its exit also shows that the parent closed the input pipe.
    ASSERT_TRUE(child.wait_for_exit(10s));
    EXPECT_EQ(child.exit_code(), 0);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "fed through stdin");
}

TEST(ChildProcess, RunProgramReportsExitCodeAndGivesUpAtTheTimeout)
{
    EXPECT_EQ(run_program({"sh", "-c", "exit 3"}).exit_code, 3);
    auto slow = run_program({"sleep", "30"}, {}, 100ms);
    // sleep is ended by a signal and has no exit code, which is reported as -1.
    EXPECT_EQ(slow.exit_code, -1);
}

} // namespace
} // namespace ov::test
