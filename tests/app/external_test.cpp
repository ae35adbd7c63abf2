/*
 * Tests how links leave the program and how the system commands answer the page. Tables go
 * straight to check_external_url and launcher_commands; the Launchers fixture then runs
 * open_external and the open_external_url command against small shell scripts that play the
 * desktop launchers. Those scripts are separate processes that report through files, so their
 * results are polled, and PATH is process-wide state that the fixture replaces and puts back. The
 * remaining tests feed dialogs and platform probes through callbacks in SystemContext, and run
 * real shell commands as hooks with settings kept in a temporary directory.
 */
#include "app/commands/system.hpp"
#include "app/host/external.hpp"
#include "core/log/log.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using commands::Json;

TEST(LinkGuard, AllowsOnlyHttpsToListedHostsAndMailToSupport)
{
    // One link and its expected verdict. A row with two entries leaves opened empty, which the
    // loop reads as "handed on exactly as given".
    struct Case {
        std::string url;
        std::string refusal;   // empty: allowed
        std::string opened{};  // what an allowed link hands on, when it differs from the link
    };
    const Case cases[] = {
        {"https://orvane.com", "", "https://orvane.com/"},
        {"https://www.orvane.com/pricing?x=1#top", ""},
        {"https://docs.orvane.com/help", ""}, // any subdomain at a label boundary
        {"https://orvane.com:8443/a/b?c", ""},
        {"HTTPS://ORVANE.COM/", "", "https://ORVANE.COM/"},
        {"  https://youtu.be/abc\n", "", "https://youtu.be/abc"},
        {"https://orvane.com/a\tb", "", "https://orvane.com/ab"}, // as a browser reads it
        {"https://evilorvane.com", "Domain not allowed"},         // the entry's text without a dot before it
        {"https://orvane.com.evil.net", "Domain not allowed"},
        {"https://example.org", "Domain not allowed"},
        {"https://evil.com#@orvane.com", "Domain not allowed"},
        {"http://orvane.com", "Only HTTPS URLs are allowed"},
        {"file:///etc/passwd", "Only HTTPS URLs are allowed"},
        {"javascript:alert(1)", "Only HTTPS URLs are allowed"},
        {"orvane.com", "Invalid URL"},
        {"", "Invalid URL"},
        {"https://", "Invalid URL"},
        // Forms that a browser and this check could read as different hosts.
        {"https://evil.com\\@orvane.com", "Invalid URL"},
        {"https://evil.com\\.orvane.com/", "Invalid URL"},
        {"https:\\\\evil.com\\orvane.com", "Invalid URL"},
        {"https://orvane.com/\\evil", "Invalid URL"},
        {"https://user:pw@orvane.com:8443/a/b?c", "Invalid URL"},
        {"https://evil.com@orvane.com", "Invalid URL"},
        {"https://orvane.com@evil.com", "Invalid URL"},
        {"https://evil.com%2f.orvane.com", "Invalid URL"},
        {"https://orvane.com\t.evil.com", "Invalid URL"},
        {"https://orvane.com\n.evil.com", "Invalid URL"},
        {"https://evil.com .orvane.com", "Invalid URL"},
        {"https://evil.com\x01.orvane.com", "Invalid URL"},
        {"https:orvane.com", "Invalid URL"},
        {"https:/orvane.com", "Invalid URL"},
        {"mailto:support@orvane.com", ""},
        {"mailto:SUPPORT@ORVANE.COM", ""},
        {"mailto:%73upport@orvane.com", ""},
        {"mailto:%20support@orvane.com%20", ""},
        {"mailto:support@orvane.com?subject=Hi&body=cc%3Dother@example.org", ""},
        {"mailto:support@orvane.com,?subject=Hi", ""}, // an empty piece reads as empty, not as what follows
        {"mailto:support@orvane.com?cc=support@orvane.com&bcc=SUPPORT@orvane.com,&to=", ""},
        {"mailto:support@orvane.com?subject=Hi&cc=other@example.org", "Email recipient not allowed"},
        {"mailto:support@orvane.com?bcc=other@example.org", "Email recipient not allowed"},
        {"mailto:support@orvane.com?To=support@orvane.com,other@example.org", "Email recipient not allowed"},
        {"mailto:support@orvane.com?%74o=other@example.org", "Email recipient not allowed"},
        {"mailto:support@orvane.com?cc=other%40example.org", "Email recipient not allowed"},
        {"mailto:support@orvane.com%2Cother@example.org", "Email recipient not allowed"},
        {"mailto:", "Missing email recipient"},
        {"mailto: , ,", "Missing email recipient"},
        {"mailto:?to=support@orvane.com", "Missing email recipient"},
        {"mailto:support@orvane.com,other@example.org", "Email recipient not allowed"},
        {"mailto:other@example.org", "Email recipient not allowed"},
        {"mailto:%FFsupport@orvane.com", "Invalid URL"},
        {"mailto:support@orvane.com?cc=%FF", "Invalid URL"},
        // Of the other headers only a subject and a body pass: a client may act on any other.
        {"mailto:support@orvane.com?SUBJECT=Hi&Body=There&&", ""},
        {"mailto:support@orvane.com?attach=/home/u/.ssh/id_rsa", "Email header not allowed"},
        {"mailto:support@orvane.com?subject=Hi&Attachment=file:///etc/passwd", "Email header not allowed"},
        {"mailto:support@orvane.com?%61ttach=/home/u/.ssh/id_rsa", "Email header not allowed"},
        {"mailto:support@orvane.com?in-reply-to=%3Cid%40example.org%3E", "Email header not allowed"},
        {"mailto:support@orvane.com?=x", "Email header not allowed"},
    };
    for (const auto& c : cases) {
        const auto checked = host::check_external_url(c.url);
        if (c.refusal.empty()) {
            // The argument of value_or is built even when the check succeeded, so the inner
            // conditional keeps error() from being called while a value is held. A wrongly refused
            // link then shows its reason in the failure output.
            EXPECT_EQ(checked.value_or("refused: " + (checked ? "" : checked.error())), c.opened.empty() ? c.url : c.opened)
                << c.url;
        } else {
            // A link that gets through by mistake yields "allowed", which equals none of the
            // refusal texts, so the row fails instead of reading an error that is not there.
            EXPECT_EQ(checked ? std::string("allowed") : checked.error(), c.refusal) << c.url;
        }
    }
}

TEST(LinkGuard, LaunchersAreTriedInOrderAndALeadingDashIsNoOption)
{
    // The order matters to callers: open_external falls through this list, and the last entry is
    // the one whose start error reaches the page.
    EXPECT_EQ(host::launcher_commands("https://orvane.com"),
              (std::vector<host::LauncherCommand>{{"xdg-open", "https://orvane.com"},
                                                  {"gio", "open", "https://orvane.com"},
                                                  {"gnome-open", "https://orvane.com"},
                                                  {"kde-open", "--", "https://orvane.com"}}));
    // Two ways to keep a dash from reading as an option: xdg-open gets the target as a path, ./-x,
    // while kde-open gets a -- first and the target unchanged.
    EXPECT_EQ(host::launcher_commands("-x").front(), (host::LauncherCommand{"xdg-open", "./-x"}));
    EXPECT_EQ(host::launcher_commands("-x").back(), (host::LauncherCommand{"kde-open", "--", "-x"}));
}

// PATH holds only the launchers a case gives; each fake launcher writes its arguments down.
class Launchers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The text is copied before setenv, since replacing the variable may invalidate the
        // pointer getenv returned.
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    // GoogleTest runs this after a failed ASSERT too, so later tests in the same process do not
    // inherit the temporary PATH.
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    // The launcher writes down its library path first, then what it was asked to open.
    fs::path install(const std::string& name)
    {
        const fs::path program = dir_.path() / name;
        // The order of the two writes is relied on: once "opened" has content, "library-path" is
        // complete. ${LD_LIBRARY_PATH-unset} prints "unset" only when the variable is missing, so
        // an empty value stays distinguishable. The script uses an absolute interpreter and only
        // echo, a shell builtin in common shells, because PATH has no other programs.
        ov::test::write_file(program, "#!/bin/sh\necho \"${LD_LIBRARY_PATH-unset}\" > \"" +
                                          (dir_.path() / "library-path").string() + "\"\necho \"" + name + " $*\" > \"" +
                                          (dir_.path() / "opened").string() + "\"\n");
        // The file needs its execute bit before it can be started as a program.
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    std::string opened() const { return ov::test::read_file(dir_.path() / "opened"); }

    ov::test::TempDir dir_;
    std::string saved_path_;
};

TEST_F(Launchers, TheFirstLauncherThatStartsOpensTheLink)
{
    // With xdg-open absent, the first command cannot start and the second one, gio, has to take
    // over.
    install("gio");
    ASSERT_TRUE(host::open_external("https://orvane.com"));
    // Comparing the whole line with its newline keeps the wait going while the file is missing or
    // only partly written.
    EXPECT_TRUE(ov::test::wait_until([&] { return opened() == "gio open https://orvane.com\n"; }));
}

TEST_F(Launchers, TheLauncherIsHandedTheLinkAsTheGuardReadIt)
{
    install("xdg-open");
    // The outer blanks and the inner tab must be gone by the time the launcher runs: what was
    // checked is what is opened, not the page's raw text.
    const auto reply = commands::open_external_url({}, Json{{"url", " https://orvane.com/a\tb?c "}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), R"({"success":true})");
    EXPECT_TRUE(ov::test::wait_until([&] { return opened() == "xdg-open https://orvane.com/ab?c\n"; })) << opened();
}

// Run from an unpacked bundle, the browser must not load the bundle's libraries.
TEST_F(Launchers, ALaunchedBrowserGetsTheLibraryPathWithoutTheBundle)
{
    install("xdg-open");
    // Of the two library entries only the first lies under APPDIR, so the child should keep just
    // /opt/lib.
    ov::test::ScopedEnv bundle({{"APPDIR", "/tmp/.mount_orvane"},
                                {"LD_LIBRARY_PATH", "/tmp/.mount_orvane/usr/lib:/opt/lib"}});
    ASSERT_TRUE(commands::open_external_url({}, Json{{"url", "https://orvane.com"}}));
    // Any content in "opened" is enough here, because the script has finished "library-path" by
    // then.
    ASSERT_TRUE(ov::test::wait_until([&] { return !opened().empty(); }));
    EXPECT_EQ(ov::test::read_file(dir_.path() / "library-path"), "/opt/lib\n");
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/tmp/.mount_orvane/usr/lib:/opt/lib") << "ours stays as it was";
}

TEST_F(Launchers, NoLauncherGivesTheLastStartErrorToThePage)
{
    ov::log::Capture logs;
    const auto reply = commands::open_external_url({}, Json{{"url", "https://orvane.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["success"], false);
    // The directory on PATH is empty, so all four launchers fail to start and the error kept is
    // that of kde-open, the last one tried.
    EXPECT_EQ((*reply)["error"], "kde-open: No such file or directory");
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Could not open a link in the browser [E-CMD-06]"));
}

TEST(SystemCommands, ARefusedLinkIsAnsweredWithItsReasonAndLogged)
{
    ov::log::Capture logs;
    // This test has no fake PATH, so it uses a link that is refused before a launcher is needed.
    // The refusal is still a successful command reply with success set to false.
    const auto reply = commands::open_external_url({}, Json{{"url", "http://orvane.com"}});
    ASSERT_TRUE(reply);
    // Comparing the dump also fixes the key order, success before error.
    EXPECT_EQ(reply->dump(), R"({"success":false,"error":"Only HTTPS URLs are allowed"})");
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn,
                              "Blocked a link to a site that is not allowed (Only HTTPS URLs are allowed) [E-CMD-05]"));
    // A url that is not a string fails the command itself, unlike a refused link, which gets a
    // reply.
    EXPECT_FALSE(commands::open_external_url({}, Json{{"url", 5}}));
}

TEST(SystemCommands, MessageDialogsAskWithTheirButtonsAndAnswerTheChoice)
{
    std::vector<ov::webview::DialogRequest> shown;
    // Captured by reference, so assigning it later changes which button the fake dialog reports.
    std::size_t answer = 0;
    const commands::SystemContext context{.show_dialog = [&](const ov::webview::DialogRequest& request) {
        shown.push_back(request);
        return answer;
    }};
    EXPECT_EQ(commands::alert_dialog(context, Json{{"message", "100% <b>done</b>"}}).value(), Json(nullptr));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Orvane");
    EXPECT_EQ(shown[0].message, "100% <b>done</b>");
    EXPECT_EQ(shown[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(shown[0].detail.has_value());

    // The answer is a button index: 0 is OK and confirms, 1 is Cancel and does not. The empty
    // message still opens a dialog; only a missing one is an error.
    for (const auto& [choice, confirmed] : {std::pair{0u, true}, {1u, false}}) {
        answer = choice;
        EXPECT_EQ(commands::confirm_dialog(context, Json{{"message", ""}}).value(), Json(confirmed));
    }
    EXPECT_EQ(shown.back().buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(shown.back().default_button, 0u);
    EXPECT_FALSE(commands::confirm_dialog(context, Json::object()));
    // One alert and two confirmations make three; the call without a message must fail before
    // show_dialog is reached.
    EXPECT_EQ(shown.size(), 3u) << "no dialog without a message";
}

TEST(SystemCommands, PlatformInfoAsksForAKeyboardGrantOnlyWhenNothingElseServes)
{
    // needs is expected only for a Wayland session with no usable devices, no existing grant and a
    // portal that can offer one. The last row is that case; each other row breaks one of the
    // conditions.
    struct Case {
        bool wayland, devices, grant, portal, needs;
    };
    const Case cases[] = {
        {false, false, false, true, false}, {true, true, false, true, false}, {true, false, true, true, false},
        {true, false, false, false, false}, {true, false, false, true, true},
    };
    for (const auto& c : cases) {
        // Fresh for each row and raised by every probe, so it shows whether any of them ran.
        int checks = 0;
        const commands::SystemContext context{
            .wayland_session = c.wayland,
            .input_devices_usable = [&] { ++checks; return c.devices; },
            .has_keyboard_control_grant = [&] { ++checks; return c.grant; },
            .portal_offers_keyboard_control = [&] { ++checks; return c.portal; },
        };
        const auto info = commands::get_platform_info(context, Json::object()).value();
        EXPECT_EQ(info.dump(), fmt::format(R"({{"platform":"linux","isWayland":{},"store":false,"needsKeyboardGrant":{}}})",
                                           c.wayland, c.needs));
        if (!c.wayland) {
            EXPECT_EQ(checks, 0) << "an X11 session checks nothing";
        }
    }
    EXPECT_EQ(commands::request_mac_accessibility(Json::object()).value().dump(), R"({"trusted":false})");
    EXPECT_EQ(commands::open_microphone_privacy_settings(Json::object()).value().dump(), R"({"success":false})");
}

class HookTrial : public ::testing::Test {
protected:
    ov::test::TempDir dir;
    // Declared after dir because its path is built from it; members are initialized in declaration
    // order and destroyed in reverse.
    ov::core::ConfigManager settings{dir.path() / "settings.json", "1.0.0"};
};

TEST_F(HookTrial, RepliesWithBothStreamsAndAnErrorOnlyWhenThereIsOne)
{
    struct Case {
        const char* command;
        const char* reply;
    };
    // A failure's error is "Command failed: ", the command, a newline and then stderr, so exit 4
    // with no output still ends in a newline. The last row shows why the command must not be
    // trimmed: its trailing backslash and newline are a line continuation, and cutting the newline
    // would leave a bare backslash after x.
    const Case cases[] = {
        {"  \t \n", R"({"ok":false,"stdout":"","stderr":"","error":"No command provided"})"},
        {"printf out; printf err >&2", R"({"ok":true,"stdout":"out","stderr":"err"})"},
        {"echo no >&2; exit 3",
         R"({"ok":false,"stdout":"","stderr":"no\n","error":"Command failed: echo no >&2; exit 3\nno\n"})"},
        {"printf %s \"$ORVANE_HOOK\"", R"({"ok":true,"stdout":"test","stderr":""})"},
        // Run and reported as typed, blanks and all.
        {"  exit 4  ", R"({"ok":false,"stdout":"","stderr":"","error":"Command failed:   exit 4  \n"})"},
        {"printf '%s' x\\\n  ", R"({"ok":true,"stdout":"x","stderr":""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commands::test_hook(settings, Json{{"command", c.command}}).value().dump(), c.reply) << c.command;

    // A missing command is an argument error, whereas a blank one above gets a normal reply with
    // ok set to false.
    const auto missing = commands::test_hook(settings, Json::object());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("invalid args `command` for command `test_hook`"), std::string::npos);
}

TEST_F(HookTrial, StopsAtTheStoredTimeLimit)
{
    // 100 ms against a 30 second sleep: the command can only end early if the stored limit is
    // applied.
    settings.update([](ov::core::UserConfig& user, auto&) { user.hooks.timeoutMs = 100; },
                    ov::core::SaveMode::ChangeOnly);
    const auto run = commands::test_hook(settings, Json{{"command", "sleep 30"}});
    ASSERT_TRUE(run);
    EXPECT_EQ((*run)["ok"], false);
    // A timeout has no wording of its own; it reads like any failed command with empty stderr.
    EXPECT_EQ((*run)["error"], "Command failed: sleep 30\n");
}

} // namespace
} // namespace ov::app
