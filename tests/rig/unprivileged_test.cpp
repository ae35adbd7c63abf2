/*
 * Checks that a command wrapped by UnprivilegedUser really loses root's rights: it reports the
 * other user id, cannot read root's file and can write only once a folder is handed over.
 * Switching users takes root, so the test is skipped otherwise.
 */
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace ov::test {
namespace {

TEST(RigUnprivileged, ProgramRunsAsNobodyAndMeetsPermissionErrors)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    DesktopRig rig;
    const auto user = UnprivilegedUser::nobody();

    auto id = run_program(user.command({"id", "-u"}));
    EXPECT_EQ(id.exit_code, 0);
    EXPECT_EQ(id.output, std::to_string(user.uid) + "\n");

    // A private file of root's stays unreadable.
    const auto secret = rig.home() / "private.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // mode changes.
    std::ofstream(secret) << "root only";
    std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Others may pass through the home folder, which leaves the refusal to the file's own 0600
    // mode.
    std::filesystem::permissions(rig.home(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    EXPECT_NE(run_program(user.command({"cat", secret.string()})).exit_code, 0);

    // A folder handed over is the user's to write.
    const auto own = rig.root() / "nobody-home";
    std::filesystem::create_directories(own);
    user.hand_over(own);
    // The redirection is done by the shell that runs as the user, so creating the file tests the
    // folder's permissions.
    EXPECT_EQ(run_program(user.command({"sh", "-c", "echo hi > " + (own / "made.txt").string()})).exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(own / "made.txt"));
}

} // namespace
} // namespace ov::test
