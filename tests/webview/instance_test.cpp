#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace ov::test {
namespace {

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Environment app_env(const DesktopRig& rig)
{
    return merged(rig.environment(), web_engine_environment());
}

// The first instance, once its windows are up.
ChildProcess start_first(const DesktopRig& rig, const std::filesystem::path& log)
{
    ChildProcess first({.argv = {OV_TEST_APP}, .env = app_env(rig), .log_file = log});
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("ready\n") != std::string::npos; }, 60s))
        << tail_of(log);
    return first;
}

TEST(SingleInstance, LaterLaunchHandsItsArgumentsToTheFirstAndExitsZero)
{
    DesktopRig rig({.display = true});
    const auto log = rig.root() / "first.log";
    ChildProcess first = start_first(rig, log);
    ASSERT_TRUE(first.running()) << tail_of(log);

    const auto workdir = rig.root() / "elsewhere";
    std::filesystem::create_directories(workdir);
    ChildProcess second({.argv = {OV_TEST_APP, "--toggle", "two words", ""},
                         .env = app_env(rig),
                         .log_file = rig.root() / "second.log",
                         .working_dir = workdir});
    ASSERT_TRUE(second.wait_for_exit(60s));
    EXPECT_EQ(second.exit_code(), 0) << tail_of(rig.root() / "second.log");

    const std::string expected = "second-instance: [\"--toggle\",\"two words\",\"\"] cwd=" + workdir.string() + "\n";
    EXPECT_TRUE(wait_until([&] { return read_file(log).find(expected) != std::string::npos; }, 10s))
        << tail_of(log);
    EXPECT_TRUE(first.running());
    // The second launch opened no windows of its own.
    EXPECT_EQ(read_file(rig.root() / "second.log").find("ready"), std::string::npos);
}

TEST(SingleInstance, FirstInstanceEndsWithTheExitCodeTheApplicationAsksForUnlessItRefuses)
{
    DesktopRig rig({.display = true});
    const auto log = rig.root() / "first.log";
    ChildProcess first = start_first(rig, log);
    ASSERT_TRUE(first.running()) << tail_of(log);

    // The application's exit hook may keep it running.
    const auto refused = run_program({OV_TEST_APP, "--exit-with", "9"}, app_env(rig), 60s);
    EXPECT_EQ(refused.exit_code, 0) << refused.output;
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("exit-prevented\n") != std::string::npos; }, 10s));
    EXPECT_TRUE(first.running());

    const auto result = run_program({OV_TEST_APP, "--exit-with", "3"}, app_env(rig), 60s);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_TRUE(first.wait_for_exit(60s)) << tail_of(log);
    EXPECT_EQ(first.exit_code(), 3);
}

TEST(SingleInstance, WithoutASessionBusTheApplicationRunsAlone)
{
    DesktopRig rig({.display = true});
    const auto log = rig.root() / "alone.log";
    auto env = merged(app_env(rig), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (rig.root() / "no-bus").string()}});
    ChildProcess alone({.argv = {OV_TEST_APP}, .env = env, .log_file = log});
    EXPECT_TRUE(wait_until([&] { return read_file(log).find("ready\n") != std::string::npos; }, 60s)) << tail_of(log);
    EXPECT_TRUE(alone.running());
}

} // namespace
} // namespace ov::test
