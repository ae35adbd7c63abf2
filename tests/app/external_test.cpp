#include "app/commands/system.hpp"
#include "app/external.hpp"
#include "core/log/log.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using commands::Json;

TEST(LinkGuard, AllowsOnlyHttpsToListedHostsAndMailToSupport)
{
    struct Case {
        std::string url;
        std::string refusal;   // empty: allowed
    };
    const Case cases[] = {
        {"https://orvane.com", ""},
        {"https://www.orvane.com/pricing?x=1#top", ""},
        {"https://docs.orvane.com/help", ""},                  // any subdomain at a label boundary
        {"https://user:pw@orvane.com:8443/a/b?c", ""},
        {"HTTPS://ORVANE.COM/", ""},
        {"  https://youtu.be/abc\n", ""},
        {"https://evilorvane.com", "Domain not allowed"},      // the entry's text without a dot before it
        {"https://orvane.com.evil.net", "Domain not allowed"},
        {"https://example.org", "Domain not allowed"},
        {"http://orvane.com", "Only HTTPS URLs are allowed"},
        {"file:///etc/passwd", "Only HTTPS URLs are allowed"},
        {"javascript:alert(1)", "Only HTTPS URLs are allowed"},
        {"orvane.com", "Invalid URL"},
        {"", "Invalid URL"},
        {"https://", "Invalid URL"},
        {"mailto:support@orvane.com", ""},
        {"mailto:SUPPORT@ORVANE.COM", ""},
        {"mailto:%73upport@orvane.com", ""},
        {"mailto:%20support@orvane.com%20", ""},
        {"mailto:support@orvane.com?subject=Hi&cc=other@example.org", ""},
        {"mailto:", "Missing email recipient"},
        {"mailto: , ,", "Missing email recipient"},
        {"mailto:support@orvane.com,other@example.org", "Email recipient not allowed"},
        {"mailto:other@example.org", "Email recipient not allowed"},
        {"mailto:%FFsupport@orvane.com", "Invalid URL"},
    };
    for (const auto& c : cases) {
        const auto checked = check_external_url(c.url);
        if (c.refusal.empty())
            EXPECT_TRUE(checked.has_value()) << c.url << ": " << (checked ? "" : checked.error());
        else
            EXPECT_EQ(checked ? std::string("allowed") : checked.error(), c.refusal) << c.url;
    }
}

TEST(LinkGuard, LaunchersAreTriedInOrderAndALeadingDashIsNoOption)
{
    EXPECT_EQ(launcher_commands("https://orvane.com"),
              (std::vector<LauncherCommand>{{"xdg-open", "https://orvane.com"},
                                            {"gio", "open", "https://orvane.com"},
                                            {"gnome-open", "https://orvane.com"},
                                            {"kde-open", "--", "https://orvane.com"}}));
    EXPECT_EQ(launcher_commands("-x").front(), (LauncherCommand{"xdg-open", "./-x"}));
    EXPECT_EQ(launcher_commands("-x").back(), (LauncherCommand{"kde-open", "--", "-x"}));
}

// PATH holds only the launchers a case gives; each fake launcher writes its arguments down.
class Launchers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    fs::path install(const std::string& name)
    {
        const fs::path program = dir_.path() / name;
        ov::test::write_file(program, "#!/bin/sh\necho \"" + name + " $*\" > \"" + (dir_.path() / "opened").string() + "\"\n");
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    std::vector<std::string> child_env() const { return {"PATH=/usr/bin:/bin"}; }

    ov::test::TempDir dir_;
    std::string saved_path_;
};

TEST_F(Launchers, TheFirstLauncherThatStartsOpensTheLink)
{
    install("gio");
    ASSERT_TRUE(open_external("https://orvane.com", child_env()));
    ASSERT_TRUE(ov::test::wait_until([&] { return fs::exists(dir_.path() / "opened"); }));
    EXPECT_TRUE(ov::test::wait_until(
        [&] { return ov::test::read_file(dir_.path() / "opened") == "gio open https://orvane.com\n"; }));
}

TEST_F(Launchers, NoLauncherGivesTheLastStartErrorToThePage)
{
    ov::log::Capture logs;
    const auto reply = commands::open_external_url({.child_environment = [this] { return child_env(); }},
                                                   Json{{"url", "https://orvane.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["success"], false);
    EXPECT_EQ((*reply)["error"], "kde-open: No such file or directory");
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Could not open a link in the browser [E-CMD-06]"));
}

TEST(SystemCommands, ARefusedLinkIsAnsweredWithItsReasonAndLogged)
{
    ov::log::Capture logs;
    const auto reply = commands::open_external_url({}, Json{{"url", "http://orvane.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->dump(), R"({"success":false,"error":"Only HTTPS URLs are allowed"})");
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn,
                              "Blocked a link to a site that is not allowed (Only HTTPS URLs are allowed) [E-CMD-05]"));
    EXPECT_FALSE(commands::open_external_url({}, Json{{"url", 5}}));
}

TEST(SystemCommands, MessageDialogsAskWithTheirButtonsAndAnswerTheChoice)
{
    std::vector<ov::webview::DialogRequest> shown;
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

    for (const auto& [choice, confirmed] : {std::pair{0u, true}, {1u, false}}) {
        answer = choice;
        EXPECT_EQ(commands::confirm_dialog(context, Json{{"message", ""}}).value(), Json(confirmed));
    }
    EXPECT_EQ(shown.back().buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(shown.back().default_button, 0u);
    EXPECT_FALSE(commands::confirm_dialog(context, Json::object()));
    EXPECT_EQ(shown.size(), 3u) << "no dialog without a message";
}

TEST(SystemCommands, PlatformInfoAsksForAKeyboardGrantOnlyWhenNothingElseServes)
{
    struct Case {
        bool wayland, devices, grant, portal, needs;
    };
    const Case cases[] = {
        {false, false, false, true, false}, {true, true, false, true, false}, {true, false, true, true, false},
        {true, false, false, false, false}, {true, false, false, true, true},
    };
    for (const auto& c : cases) {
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

} // namespace
} // namespace orvane::app
