/*
 * Runs sway as the unprivileged user and checks its identity, runtime folder, IPC socket and
 * clipboard, then how it behaves while paused. Pausing is tied to a guard object: sway resumes
 * when the guard leaves its scope, so the blocks in the tests decide the order of events. Locals
 * are destroyed in reverse order, which lets a guard declared after the rig release sway before
 * the rig shuts down.
 */
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/sway.hpp"
#include "support/unprivileged.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

// The real user id of a running process.
std::optional<uid_t> process_uid(pid_t pid)
{
    // For a process that is gone the file does not open, the loop never runs and the result is
    // empty. The line lists several ids with the real one first, and stoul stops after it.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Uid:"))
            return static_cast<uid_t>(std::stoul(line.substr(4)));
    return std::nullopt;
}

class RigWayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
    }
};

TEST_F(RigWayland, SwayRunsUnprivilegedInItsOwnRuntimeFolderAndAnswersOnItsIpcSocket)
{
    DesktopRig rig({.wayland = true});
    const auto& sway = rig.wayland();
    const auto nobody = UnprivilegedUser::nobody();

    EXPECT_EQ(process_uid(sway.pid()), nobody.uid);
    struct stat info {};
    ASSERT_EQ(::stat(sway.runtime_dir().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody.uid);
    // The mask removes the file type bits: 040700 & 0777 is 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto env = rig.environment();
    // The map holds optional values, so both are checked before they are dereferenced.
    ASSERT_TRUE(env.at("WAYLAND_DISPLAY"));
    ASSERT_TRUE(env.at("SWAYSOCK"));
    // Wayland clients use an absolute path as it is and would otherwise look in their own
    // XDG_RUNTIME_DIR, which need not be sway's.
    EXPECT_TRUE(fs::path(*env.at("WAYLAND_DISPLAY")).is_absolute());
    EXPECT_TRUE(fs::path(*env.at("SWAYSOCK")).is_absolute());
    EXPECT_EQ(env.at("XDG_SESSION_TYPE"), "wayland");

    auto version = run_program({"swaymsg", "-t", "get_version"}, env);
    EXPECT_EQ(version.exit_code, 0) << version.output;
    EXPECT_NE(version.output.find("\"variant\": \"sway\""), std::string::npos) << version.output;

    // A client as root reaches the unprivileged compositor's clipboard.
    ChildProcess copier({.argv = {"wl-copy", "--foreground", "from the rig"}, .env = env});
    // Declared outside the lambda so that the output of the last attempt is still there to
    // compare.
    RunResult pasted;
    EXPECT_TRUE(wait_until(
        [&] {
            pasted = run_program({"wl-paste", "--no-newline"}, env);
            return pasted.exit_code == 0;
        },
        kStartUpWait)); // the copier has to start first
    EXPECT_EQ(pasted.output, "from the rig");
}

TEST_F(RigWayland, RequestToAPausedSwayCompletesOnceItResumes)
{
    SwayCompositor sway;
    // Lives outside the block, since the request is started during the pause and has to finish
    // after it.
    std::optional<ChildProcess> request;
    {
        auto frozen = sway.pause();
        EXPECT_TRUE(sway.paused());
        request.emplace(ChildProcess::Options{.argv = {"swaymsg", "-t", "get_version"}, .env = sway.environment()});
    }
    EXPECT_FALSE(sway.paused());
    auto status = request->wait_for_exit(kStartUpWait);
    // An empty status means that the request was still waiting when the time ran out.
    ASSERT_TRUE(status);
    EXPECT_EQ(request->exit_code(), 0);
}

TEST_F(RigWayland, SwayStopsWithTheRigEvenWhilePaused)
{
    pid_t pid = -1;
    std::string socket;
    {
        DesktopRig rig({.wayland = true});
        pid = rig.wayland().pid();
        socket = rig.wayland().wayland_display();
        // Paused to the end: the guard lets it run again before the rig stops it.
        auto frozen = rig.wayland().pause();
        EXPECT_TRUE(rig.wayland().paused());
    }
    // A zombie would still answer signal 0, so ESRCH shows that sway was reaped as well as ended.
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
    EXPECT_FALSE(fs::exists(socket));
}

} // namespace
} // namespace ov::test
