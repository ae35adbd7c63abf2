/*
 * Checks how shell scripts are run with administrator rights through pkexec, how the way they end
 * is turned into a reason, and the exact text of the udev scripts. The outcome tests pass
 * hand-made wait statuses to a function, with no process started. The launcher tests put a shell
 * script in pkexec's place: it records its arguments and input in files beside itself, then runs
 * the given script, so real exit codes, signals and error text come back through
 * run_privileged_script.
 */
#include "platform/system/privileged_script.hpp"
#include "platform/system/udev_rules.hpp"

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>

namespace {

namespace fs = std::filesystem;
using ov::platform::system::privileged_script_outcome;
using ov::platform::system::PrivilegedScriptFailure;
using Kind = PrivilegedScriptFailure::Kind;
using ov::platform::system::PrivilegeLauncher;
using ov::platform::system::run_privileged_script;

// Builds the status that wait() reports for a normal exit, with the code in the second byte: 126
// becomes 32256. A bare signal number, as in the killed case below, means death by that signal.
int exited(int code)
{
    return code << 8;
}

struct OutcomeCase {
    const char* name;
    int wait_status;
    std::string standard_error;
    std::optional<PrivilegedScriptFailure> failure; // none: success
};

TEST(PrivilegedScriptOutcome, EachEndGivesItsPlainReason)
{
    // Exit code 0 is success even when warnings were printed. For a failing exit code, text left
    // after trimming is reported, even with 126 or 127; blank output with those two codes counts
    // as cancelled, and the other silent ends name the exit status or signal. The 0x80 bit added
    // to SIGABRT is the core dump flag.
    const OutcomeCase cases[] = {
        {"success with warnings", exited(0), "warning: something\n", std::nullopt},
        {"dialog dismissed", exited(126), "", {{Kind::Cancelled, "Authentication was cancelled or refused"}}},
        {"not authorised, blank", exited(127), "  \n", {{Kind::Cancelled, "Authentication was cancelled or refused"}}},
        {"not authorised with text",
         exited(127),
         "  Error executing command as another user: Not authorized\n",
         {{Kind::Reported, "Error executing command as another user: Not authorized"}}},
        {"script failed silently",
         exited(1),
         "",
         {{Kind::Ended, "pkexec exited with exit status: 1", "exit status: 1"}}},
        {"script failed with text", exited(1), "rm: cannot remove\n", {{Kind::Reported, "rm: cannot remove"}}},
        {"killed", SIGKILL, "", {{Kind::Ended, "pkexec exited with signal: 9 (SIGKILL)", "signal: 9 (SIGKILL)"}}},
        {"aborted with core",
         SIGABRT | 0x80,
         "",
         {{Kind::Ended, "pkexec exited with signal: 6 (SIGABRT) (core dumped)", "signal: 6 (SIGABRT) (core dumped)"}}},
        {"stderr not UTF-8", exited(1), "bad \xff byte", {{Kind::Reported, "bad \xEF\xBF\xBD byte"}}},
        // Words of the script that read like the launcher's own are still the script's.
        {"script says cancelled",
         exited(126),
         "Authentication was cancelled by the script\n",
         {{Kind::Reported, "Authentication was cancelled by the script"}}},
    };
    for (const auto& c : cases) {
        const auto outcome = privileged_script_outcome(c.wait_status, c.standard_error);
        if (c.failure)
            EXPECT_EQ(outcome, std::unexpected(*c.failure)) << c.name;
        else
            EXPECT_TRUE(outcome.has_value()) << c.name;
    }
}

// A stand-in for pkexec that writes down what it was given and answers as told.
class StubLauncher : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-pkexec"};
    fs::path program = dir.path() / "pkexec";

    void SetUp() override
    {
        // cat returns at end of input, so a launcher that left standard input open would hang the
        // test here. The final exec replaces the stub with the inner shell, so the script's exit
        // code or signal becomes the launcher's own.
        ov::test::write_file(program, "#!/bin/sh\n"
                                      "printf '%s\\n' \"$#\" > \"$(dirname \"$0\")/argc\"\n"
                                      "printf '%s' \"$3\" > \"$(dirname \"$0\")/script\"\n"
                                      "printf '%s|%s' \"$1\" \"$2\" > \"$(dirname \"$0\")/args\"\n"
                                      "cat > \"$(dirname \"$0\")/stdin\"\n"
                                      "exec sh -c \"$3\"\n");
        fs::permissions(program, fs::perms::owner_all);
    }

    PrivilegeLauncher launcher() const { return {.program = program.string()}; }
    std::string recorded(const char* name) const { return ov::test::read_file(dir.path() / name); }
};

TEST_F(StubLauncher, TheScriptReachesShAsOneArgumentWithNothingOnStandardInput)
{
    // The quotes, $HOME and backticks would change if another shell expanded the text on the way;
    // the recorded copy must match it exactly.
    const std::string script = "echo 'a \"quoted\" $HOME; `x`' > /dev/null";
    EXPECT_TRUE(run_privileged_script(script, launcher()).has_value());
    EXPECT_EQ(recorded("argc"), "3\n");
    EXPECT_EQ(recorded("args"), "/bin/sh|-c") << "the shell the administrator authorises is named in full";
    EXPECT_EQ(recorded("script"), script);
    EXPECT_EQ(recorded("stdin"), "");
}

TEST_F(StubLauncher, AFailingScriptGivesItsStandardErrorTrimmed)
{
    EXPECT_EQ(run_privileged_script("echo '  it broke  ' >&2; exit 3", launcher()),
              std::unexpected(PrivilegedScriptFailure{Kind::Reported, "it broke"}));
    EXPECT_EQ(run_privileged_script("exit 126", launcher()),
              std::unexpected(PrivilegedScriptFailure{Kind::Cancelled, "Authentication was cancelled or refused"}));
    // $$ is the inner shell, which has taken over the stub's process through exec, so the kill
    // ends the very process being waited for.
    EXPECT_EQ(run_privileged_script("kill -9 $$", launcher()),
              std::unexpected(PrivilegedScriptFailure{Kind::Ended, "pkexec exited with signal: 9 (SIGKILL)",
                                                      "signal: 9 (SIGKILL)"}));
}

TEST_F(StubLauncher, NeitherTheLauncherNorTheShellIsLookedUpThroughPath)
{
    EXPECT_EQ(PrivilegeLauncher{}.program, "/usr/bin/pkexec");
    // A stand-in first on PATH, as an AppImage's own folder or ~/bin would be, is never run.
    const ov::test::ScopedEnv path({{"PATH", dir.path().string() + ":/usr/bin:/bin"}});
    // A name without a slash is not searched for on PATH, so it fails to start even though the
    // stub's folder comes first there.
    EXPECT_EQ(run_privileged_script("true", {.program = "pkexec"}),
              std::unexpected(PrivilegedScriptFailure{Kind::NotStarted, "pkexec: No such file or directory"}));
    EXPECT_FALSE(fs::exists(dir.path() / "args"));
}

TEST(PrivilegedScript, AMissingLauncherIsNamedWithTheSystemsReason)
{
    const ov::test::TempDir dir;
    // The message gives the last part of the path, not the temporary folder.
    EXPECT_EQ(run_privileged_script("true", {.program = (dir.path() / "pkexec").string()}),
              std::unexpected(PrivilegedScriptFailure{Kind::NotStarted, "pkexec: No such file or directory"}));
}

TEST(UdevRules, TheScriptsAreTheFixedCommandsJoinedInOrder)
{
    // The whole text is compared because order matters: > starts the rules file afresh and >> adds
    // the second rule, so running the script again does not pile up lines. && stops at the first
    // failure, except that a failed modprobe is let through by || true.
    EXPECT_EQ(ov::platform::system::udev_setup_script(),
              "rm -f /etc/udev/rules.d/99-orvane-uinput.rules && "
              "echo 'KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"' > "
              "/etc/udev/rules.d/60-orvane-input.rules && "
              "echo 'KERNEL==\"event*\", SUBSYSTEM==\"input\", TAG+=\"uaccess\"' >> "
              "/etc/udev/rules.d/60-orvane-input.rules && "
              "{ modprobe uinput || true; } && chmod o-rw /dev/uinput /dev/input/event* && "
              "udevadm control --reload-rules && udevadm trigger && udevadm settle");
    EXPECT_EQ(ov::platform::system::udev_removal_script(),
              "rm -f /etc/udev/rules.d/60-orvane-input.rules /etc/udev/rules.d/99-orvane-uinput.rules && "
              "udevadm control --reload-rules && udevadm trigger");
}

TEST(UdevRules, ManualInstructionsEndWithoutANewline)
{
    const auto text = ov::platform::system::udev_manual_instructions();
    EXPECT_TRUE(text.starts_with("To enable Wayland support, Orvane needs:\n1. Permission"));
    EXPECT_NE(text.find("\n\n  sudo rm -f /etc/udev/rules.d/99-orvane-uinput.rules\n"), std::string::npos);
    // The printed command pipes into sudo tee because a plain redirection would be opened by the
    // user's own shell, without root rights.
    EXPECT_NE(text.find("  echo 'KERNEL==\"event*\", SUBSYSTEM==\"input\", TAG+=\"uaccess\"' | sudo tee -a "
                        "/etc/udev/rules.d/60-orvane-input.rules\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("  sudo udevadm trigger\n\nThen quit and reopen Orvane."));
}

} // namespace
