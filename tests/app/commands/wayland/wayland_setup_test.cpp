#include "app/commands/wayland_setup.hpp"

#include "app/commands/wayland/fake_system.hpp"
#include "core/config/unprivileged_child.hpp"
#include "core/log/log.hpp"
#include "platform/system/input_access.hpp"
#include "platform/system/udev_rules.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using ov::log::Level;
using ov::webview::DialogRequest;

const fs::path kInputRules = "etc/udev/rules.d/60-orvane-input.rules";
const fs::path kUinputRules = "etc/udev/rules.d/99-orvane-uinput.rules";
const std::string kBothRuleLines = std::string(ov::platform::system::kUinputRuleLine) + "\n" +
                                   std::string(ov::platform::system::kInputRuleLine) + "\n";

using Progress = std::vector<std::pair<std::string, std::string>>;

// The flows against a computer in a temporary folder, with the stand-in pkexec.
class WaylandSetupFlow : public ::testing::Test {
protected:
    ov::test::FakeSystemRoot system;
    std::optional<ov::test::ScopedEnv> env;
    ov::log::Capture log;

    Progress progress;
    std::vector<DialogRequest> dialogs;
    std::size_t answer = 0; // every dialog's answer
    int windows_shown = 0;
    int hotkey_restarts = 0;
    std::mutex dialog_mutex;
    bool dialog_lock_held_while_prompting = false;

    // What the stand-ins are told to answer is part of the scoped environment, so it ends with its test.
    void SetUp() override
    {
        env.emplace(ov::test::merged(system.environment(), {{"FAKE_PKEXEC_ANSWER", std::nullopt},
                                                            {"FAKE_PKEXEC_STDERR", std::nullopt},
                                                            {"FAKE_UDEV_IGNORES_RULES", std::nullopt}}));
    }

    bool access() const
    {
        const ov::platform::system::InputDevicePaths paths{.uinput = system.path() / "dev/uinput",
                                                           .input_dir = system.path() / "dev/input"};
        return ov::test::run_unprivileged(
                   [paths] { return ov::platform::system::check_input_device_access(paths) ? 1 : 0; }) == 1;
    }

    WaylandSetupContext context()
    {
        WaylandSetupContext c;
        c.wayland_session = true;
        c.system_root = system.path();
        c.run_privileged_script = [launcher = system.launcher()](const std::string& script) {
            return ov::platform::system::run_privileged_script(script, launcher);
        };
        c.input_access = [this] { return access(); };
        c.progress = [this](std::string_view step, std::string_view message) { progress.emplace_back(step, message); };
        c.show_dialog = [this](const DialogRequest& request) {
            std::lock_guard lock(dialog_mutex); // what the one-at-a-time lock does
            dialogs.push_back(request);
            return answer;
        };
        c.show_native_dialog = [this](const DialogRequest& request) {
            dialog_lock_held_while_prompting = !dialog_mutex.try_lock();
            if (!dialog_lock_held_while_prompting)
                dialog_mutex.unlock();
            dialogs.push_back(request);
            return answer;
        };
        c.hold_dialogs = [this] { return std::unique_lock(dialog_mutex); };
        c.show_main_window = [this] { ++windows_shown; };
        c.restart_hotkey_monitoring = [this] { return ++hotkey_restarts > 0; };
        return c;
    }

    std::string last_script() const { return system.last_script(); }
    bool exists(const fs::path& relative) const { return fs::exists(system.path() / relative); }
    std::string read(const fs::path& relative) const { return ov::test::read_file(system.path() / relative); }
    void answer_pkexec(const char* code, const char* standard_error = "")
    {
        ::setenv("FAKE_PKEXEC_ANSWER", code, 1);
        ::setenv("FAKE_PKEXEC_STDERR", standard_error, 1);
    }
};

TEST_F(WaylandSetupFlow, SetupWritesBothRuleLinesDeletesTheEarlierFileAndGrantsAccessAgainAndAgain)
{
    ov::test::write_file(system.path() / kUinputRules, "KERNEL==\"uinput\", MODE=\"0666\"\n");
    ASSERT_FALSE(access());

    for (int run = 0; run < 2; ++run) {
        progress.clear();
        install_wayland_setup(context(), true);

        EXPECT_EQ(last_script(), ov::platform::system::udev_setup_script());
        EXPECT_EQ(read(kInputRules), kBothRuleLines);
        EXPECT_FALSE(exists(kUinputRules));
        EXPECT_TRUE(access());
        EXPECT_EQ(progress, (Progress{{"password", "Authenticate to continue (this may take a moment)..."},
                                      {"complete", "Wayland support is configured."}}));
    }
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(hotkey_restarts, 2);
    EXPECT_TRUE(log.contains(Level::Info, "Wayland setup complete"));
    EXPECT_TRUE(log.contains(Level::Info, "Hotkeys restarted after Wayland setup"));
}

TEST_F(WaylandSetupFlow, RemovalDeletesBothRuleFilesAndLeavesNothingBehind)
{
    install_wayland_setup(context(), true);
    ASSERT_TRUE(exists(kInputRules));
    ov::test::write_file(system.path() / kUinputRules, "left by an earlier version\n");

    remove_wayland_setup(context());

    EXPECT_EQ(last_script(), ov::platform::system::udev_removal_script());
    EXPECT_TRUE(fs::is_empty(system.path() / "etc/udev/rules.d"));
    EXPECT_FALSE(access());
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].title, "Remove Wayland setup");
    EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    EXPECT_EQ(dialogs[0].default_button, 1u);
    EXPECT_EQ(dialogs[1].title, "Removal complete");
    EXPECT_TRUE(log.contains(Level::Info, "Wayland setup removed"));

    // A second removal finds nothing to delete and still succeeds.
    remove_wayland_setup(context());
    EXPECT_TRUE(fs::is_empty(system.path() / "etc/udev/rules.d"));
    EXPECT_EQ(dialogs.back().title, "Removal complete");
}

TEST_F(WaylandSetupFlow, RemovalThatIsNotConfirmedRunsNothing)
{
    install_wayland_setup(context(), true);
    fs::remove(system.bin() / "last-script");
    answer = 1;
    remove_wayland_setup(context());
    EXPECT_FALSE(fs::exists(system.bin() / "last-script"));
    EXPECT_EQ(read(kInputRules), kBothRuleLines);
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(WaylandSetupFlow, FailedRemovalNamesOnlyTheInputRuleFile)
{
    answer_pkexec("1", "rm: cannot remove\n");
    remove_wayland_setup(context());
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Removal failed");
    EXPECT_EQ(dialogs[1].message, "Failed to remove Wayland configuration. You may need to manually delete "
                                  "/etc/udev/rules.d/60-orvane-input.rules");
    EXPECT_EQ(dialogs[1].kind, ov::webview::DialogKind::Error);
    EXPECT_TRUE(log.contains(Level::Error, "Removing Wayland setup failed (failed) [E-WL-07]"));
}

struct RefusalCase {
    const char* name;
    const char* code;
    const char* standard_error;
    const char* progress_message;
    const char* logged;
};

TEST_F(WaylandSetupFlow, RefusedAuthenticationReportsItsReasonAndChangesNothing)
{
    ov::test::write_file(system.path() / kUinputRules, "earlier\n");
    const RefusalCase cases[] = {
        {"dialog dismissed", "126", "", "Setup failed: Authentication was cancelled or refused",
         "Wayland setup failed (cancelled or not authorised) [E-WL-04]"},
        {"not authorised", "127", "  Error executing command as another user: Not authorized\n",
         "Setup failed: Error executing command as another user: Not authorized",
         "Wayland setup failed (failed) [E-WL-04]"},
        // The script's own words never stand for the launcher's ending.
        {"the script speaks of a cancel", "1", "Authentication was cancelled by the script\n",
         "Setup failed: Authentication was cancelled by the script", "Wayland setup failed (failed) [E-WL-04]"},
        {"the script speaks of an exit", "1", "pkexec exited with exit status: 9\n",
         "Setup failed: pkexec exited with exit status: 9", "Wayland setup failed (failed) [E-WL-04]"},
        {"the launcher ends silently", "1", "", "Setup failed: pkexec exited with exit status: 1",
         "Wayland setup failed (failed, exit status: 1) [E-WL-04]"},
    };
    for (const auto& c : cases) {
        progress.clear();
        ov::log::Capture this_case;
        answer_pkexec(c.code, c.standard_error);
        install_wayland_setup(context(), true);
        EXPECT_EQ(progress, (Progress{{"password", "Authenticate to continue (this may take a moment)..."},
                                      {"error", c.progress_message}}))
            << c.name;
        EXPECT_TRUE(this_case.contains(Level::Warn, c.logged)) << c.name;
        EXPECT_FALSE(log.contains(Level::Warn, "Not authorized")) << "the raw reason stays out of the log";
        EXPECT_EQ(read(kUinputRules), "earlier\n");
        EXPECT_FALSE(exists(kInputRules));
        EXPECT_TRUE(dialogs.empty()) << "a requested setup reports through its progress only";
    }
    EXPECT_EQ(hotkey_restarts, 0);
}

TEST_F(WaylandSetupFlow, SetupThatDoesNotGrantAccessAsksForARestartAndShowsTheManualSteps)
{
    ::setenv("FAKE_UDEV_IGNORES_RULES", "1", 1);
    answer = 0; // the prompt is accepted
    install_wayland_setup(context(), false);

    EXPECT_EQ(progress.back(), (std::pair<std::string, std::string>("error", std::string(kVerificationFailed))));
    EXPECT_TRUE(log.contains(Level::Warn, "Wayland setup failed (could not verify) [E-WL-04]"));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].title, "Wayland setup required");
    EXPECT_EQ(dialogs[1].title, "Setup failed");
    EXPECT_EQ(dialogs[1].message, setup_failure_text());
    EXPECT_EQ(dialogs[1].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_TRUE(setup_failure_text().starts_with("Failed to configure Wayland support. Please try running the "
                                                 "following command in a terminal:\n\nTo enable Wayland support"));
}

// Which way the check goes, with the script replaced by a recorder.
struct DecisionCase {
    const char* name;
    bool wayland = true;
    bool sandboxed = false;
    bool access = false;
    bool earlier_rule_file = false;
    bool seats = true;
    bool portal = false;
    bool user_requested = false;
    std::size_t answer = 1;             // "Ignore"
    const char* prompt_title = nullptr; // none: no prompt
    bool runs = false;
    bool missing_logged = false; // [E-WL-03]
};

TEST_F(WaylandSetupFlow, TheCheckPromptsOrRunsOnlyWhereItShould)
{
    const DecisionCase cases[] = {
        {.name = "x11", .wayland = false, .user_requested = true},
        {.name = "sandboxed", .sandboxed = true, .user_requested = true},
        {.name = "access, prompting", .access = true},
        {.name = "access, requested", .access = true, .user_requested = true, .runs = true},
        {.name = "earlier setup, ignored",
         .access = true,
         .earlier_rule_file = true,
         .prompt_title = "Wayland setup update"},
        {.name = "earlier setup, accepted",
         .access = true,
         .earlier_rule_file = true,
         .answer = 0,
         .prompt_title = "Wayland setup update",
         .runs = true},
        {.name = "earlier rule file without logind seats", .access = true, .earlier_rule_file = true, .seats = false},
        {.name = "missing, portal can type", .portal = true},
        {.name = "missing, portal, requested",
         .portal = true,
         .user_requested = true,
         .runs = true,
         .missing_logged = true},
        {.name = "missing, ignored", .prompt_title = "Wayland setup required", .missing_logged = true},
        {.name = "missing, accepted",
         .answer = 0,
         .prompt_title = "Wayland setup required",
         .runs = true,
         .missing_logged = true},
    };
    for (const auto& c : cases) {
        ov::log::Capture captured;
        dialogs.clear();
        windows_shown = 0;
        fs::remove(system.path() / kUinputRules);
        if (c.earlier_rule_file)
            ov::test::write_file(system.path() / kUinputRules, "earlier\n");
        fs::remove_all(system.path() / "run/systemd/seats");
        if (c.seats)
            fs::create_directories(system.path() / "run/systemd/seats");
        answer = c.answer;
        int portal_asked = 0;
        std::vector<std::string> scripts;
        auto ctx = context();
        ctx.wayland_session = c.wayland;
        ctx.sandboxed = c.sandboxed;
        ctx.input_access = [&] { return c.access; };
        ctx.portal_offers_keyboard_control = [&] { return ++portal_asked, c.portal; };
        ctx.run_privileged_script = [&](const std::string& script) -> ov::platform::system::PrivilegedScriptResult {
            scripts.push_back(script);
            return {};
        };

        install_wayland_setup(ctx, c.user_requested);

        EXPECT_EQ(!scripts.empty(), c.runs) << c.name;
        if (c.prompt_title) {
            ASSERT_FALSE(dialogs.empty()) << c.name;
            EXPECT_EQ(dialogs[0].title, c.prompt_title) << c.name;
            EXPECT_EQ(dialogs[0].default_button, 0u) << c.name;
            EXPECT_EQ(windows_shown, 1) << c.name;
            EXPECT_TRUE(dialog_lock_held_while_prompting) << c.name;
            EXPECT_TRUE(captured.contains(Level::Info, c.answer == 0 ? "Wayland setup prompt accepted"
                                                                     : "Wayland setup prompt ignored"))
                << c.name;
        } else {
            EXPECT_TRUE(dialogs.empty()) << c.name;
            EXPECT_EQ(windows_shown, 0) << c.name;
        }
        EXPECT_EQ(captured.contains(Level::Warn, "[E-WL-03]"), c.missing_logged) << c.name;
        if (c.user_requested) {
            EXPECT_EQ(portal_asked, 0) << c.name << ": an explicit request never asks the portal";
        }
        EXPECT_EQ(captured.contains(Level::Info,
                                    "Wayland setup from an earlier version opens input devices to every account"),
                  c.access && c.earlier_rule_file && c.seats)
            << c.name;
    }
}

TEST_F(WaylandSetupFlow, APageThatNeverLoadsDoesNotStopThePrompt)
{
    auto ctx = context();
    int asked = 0;
    ctx.main_window_loaded = [&] { return ++asked, false; };
    // Long enough that the page is surely asked again before the wait is over, however slow the machine.
    ctx.page_wait = std::chrono::seconds(1);
    ctx.input_access = [] { return false; };
    answer = 1;
    install_wayland_setup(ctx, false);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Wayland setup required");
    EXPECT_GT(asked, 1);
}

TEST_F(WaylandSetupFlow, WithoutAHotkeyServiceNoRestartIsTried)
{
    auto ctx = context();
    ctx.restart_hotkey_monitoring = {};
    install_wayland_setup(ctx, true);
    EXPECT_EQ(progress.back().first, "complete");
    EXPECT_FALSE(log.contains(Level::Info, "Hotkeys restarted"));
}

TEST(SetupErrorSummary, TheLogGetsOnlyTheKindOfFailure)
{
    using Failure = ov::platform::system::PrivilegedScriptFailure;
    using Kind = Failure::Kind;
    const std::pair<Failure, const char*> cases[] = {
        {{Kind::Cancelled, "Authentication was cancelled or refused"}, "cancelled or not authorised"},
        {{Kind::Ended, "pkexec exited with exit status: 1", "exit status: 1"}, "failed, exit status: 1"},
        {{Kind::Ended, "pkexec exited with signal: 9 (SIGKILL)", "signal: 9 (SIGKILL)"}, "failed, signal: 9 (SIGKILL)"},
        {{Kind::Reported, "Error executing command as another user: Not authorized"}, "failed"},
        {{Kind::Reported, "Authentication was cancelled"}, "failed"},
        {{Kind::NotStarted, "pkexec: No such file or directory"}, "failed"},
    };
    for (const auto& [failure, summary] : cases)
        EXPECT_EQ(summarize_setup_error(failure), summary) << failure.reason;
}

} // namespace
} // namespace ov::app::commands
