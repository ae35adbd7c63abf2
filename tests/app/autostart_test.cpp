#include "app/autostart.hpp"
#include "core/log/log.hpp"
#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;



TEST(AutostartEntry, NineLinesWithTheExecutableQuotedForTheExecKey)
{
    EXPECT_EQ(autostart_entry_text("/opt/Orvane/orvane"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nComment=Start Orvane on login\n"
              "Exec=\"/opt/Orvane/orvane\" --autostart\nX-GNOME-Autostart-enabled=true\n"
              "X-KDE-autostart-after=panel\nX-MATE-Autostart-enabled=true\nTerminal=false");
    EXPECT_NE(autostart_entry_text("/opt/a\"b/orvane").find("Exec=\"/opt/a\\\"b/orvane\" --autostart\n"),
              std::string::npos);
    // The desktop-entry format reserves these too; left unescaped they would change the command.
    EXPECT_NE(autostart_entry_text("/home/u/$HOME/100%/a\\b").find("Exec=\"/home/u/\\$HOME/100%%/a\\\\b\" --autostart"),
              std::string::npos);
}

TEST(AutostartEntry, WrittenPrivatelyReadableRewrittenAndRemoved)
{
    ov::test::TempDir home;
    const ov::test::EnvMap env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", "   "}};
    const fs::path entry = home.path() / ".config/autostart/orvane.desktop";

    ASSERT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env)), std::string{});
    ASSERT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env)), std::string{}) << "enabling twice rewrites the entry";
    const std::string text = ov::test::read_file(entry);
    EXPECT_EQ(text, autostart_entry_text(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(apply_autostart_entry(false, ov::test::env_lookup(env)), std::string{});
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(apply_autostart_entry(false, ov::test::env_lookup(env)), std::string{}) << "nothing to remove is fine";
}

TEST(AutostartEntry, AppImageIsStartedThroughItsImageFile)
{
    ov::test::TempDir home;
    const ov::test::EnvMap env{{"HOME", home.path().string()}, {"APPIMAGE", "/home/u/Apps/Orvane.AppImage"}};
    ASSERT_TRUE(apply_autostart_entry(true, ov::test::env_lookup(env)));
    EXPECT_NE(ov::test::read_file(home.path() / ".config/autostart/orvane.desktop")
                  .find("Exec=\"/home/u/Apps/Orvane.AppImage\" --autostart\n"),
              std::string::npos);
}

TEST(AutostartEntry, FailureIsLoggedWithItsCode)
{
    ov::test::TempDir home;
    std::ofstream(home.path() / "blocker") << "x"; // a file where the configuration folder should be
    const ov::test::EnvMap env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "blocker").string()}};
    const auto outcome = apply_autostart_entry(true, ov::test::env_lookup(env));
    ASSERT_FALSE(outcome);

    ov::log::Capture capture;
    log_autostart_result(true, outcome);
    log_autostart_result(false, std::string{});
    log_autostart_result(true, std::string(kNotAllowedNote));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Launch at login could not be turned on (" + outcome.error() + ") [E-SYS-03]");
    EXPECT_EQ(records[0].level, ov::log::Level::Error);
    EXPECT_EQ(records[1].message, "Launch at login: off");
    EXPECT_EQ(records[2].message, "Launch at login: on (not allowed in the desktop's dialog)");
    EXPECT_EQ(records[2].target, "orvane_lib::autostart");
}

} // namespace
} // namespace orvane::app
