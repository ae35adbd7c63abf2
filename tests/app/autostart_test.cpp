#include "app/autostart.hpp"
#include "core/base/owned.hpp"
#include "core/log/log.hpp"
#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"


#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>

namespace ov::app {
namespace {

namespace fs = std::filesystem;



TEST(AutostartEntry, NineLinesWithTheExecutableQuotedForTheExecKey)
{
    EXPECT_EQ(autostart_entry_text("/opt/Orvane/orvane"),
              "[Desktop Entry]\nType=Application\nName=Orvane\nComment=Start Orvane on login\n"
              "Exec=\"/opt/Orvane/orvane\" --autostart\nX-GNOME-Autostart-enabled=true\n"
              "X-KDE-autostart-after=panel\nX-MATE-Autostart-enabled=true\nTerminal=false");
    // Quoting escapes, then string-value escaping doubles the backslashes.
    EXPECT_NE(autostart_entry_text("/opt/a\"b/orvane").find(R"(Exec="/opt/a\\"b/orvane" --autostart)" "\n"),
              std::string::npos);
    EXPECT_NE(autostart_entry_text("/home/u/$HOME/100%/a\\b").find(R"(Exec="/home/u/\\$HOME/100%%/a\\\\b" --autostart)"),
              std::string::npos);
}

// What a desktop does with the entry: read the Exec string value, then split it as a command line.
TEST(AutostartEntry, DesktopsReadBackExactlyTheProgramPath)
{
    for (const std::string path : {"/opt/Orvane/orvane", "/opt/a\"b/orvane", "/home/u/$HOME/100%/a\\b",
                                   "/srv/`id`/x y/'q'/orvane", "/p/\\\"$`%%/end"}) {
        const std::string text = autostart_entry_text(path);
        ov::Owned<GKeyFile, g_key_file_unref> file(g_key_file_new());
        ASSERT_TRUE(g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
        ov::Owned<char, g_free> exec(g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr));
        ASSERT_TRUE(exec) << text;
        // Field codes: "%%" stands for one "%".
        std::string command;
        for (const char* c = exec.get(); *c; ++c) {
            command += *c;
            if (c[0] == '%' && c[1] == '%')
                ++c;
        }
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) << command;
        ov::Owned<gchar*, g_strfreev> owned(argv);
        ASSERT_NE(argv[0], nullptr);
        EXPECT_EQ(std::string(argv[0]), path) << command;
        ASSERT_NE(argv[1], nullptr);
        EXPECT_EQ(std::string(argv[1]), "--autostart");
        EXPECT_EQ(argv[2], nullptr);
    }
}

TEST(AutostartEntry, WrittenPrivatelyReadableRewrittenAndRemoved)
{
    ov::test::TempDir home;
    const ov::test::EnvMap env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", "   "}};
    const fs::path entry = home.path() / ".config/autostart/orvane.desktop";

    ASSERT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env), std::nullopt), std::string{});
    ASSERT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env), std::nullopt), std::string{}) << "enabling twice rewrites the entry";
    const std::string text = ov::test::read_file(entry);
    EXPECT_EQ(text, autostart_entry_text(fs::read_symlink("/proc/self/exe").string()));
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(apply_autostart_entry(false, ov::test::env_lookup(env), std::nullopt), std::string{});
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(apply_autostart_entry(false, ov::test::env_lookup(env), std::nullopt), std::string{}) << "nothing to remove is fine";
}

TEST(AutostartEntry, AppImageIsStartedThroughItsImageFileOnlyWhenThatIsARealFile)
{
    ov::test::TempDir home;
    const fs::path image = home.path() / "Apps/Orvane.AppImage";
    fs::create_directories(image.parent_path());
    ov::test::write_file(image, "image");
    const fs::path entry = home.path() / ".config/autostart/orvane.desktop";
    const fs::path program = fs::read_symlink("/proc/self/exe");
    const std::string running = autostart_entry_text(program.string());
    // As an AppImage's runtime sets it: the mount this program runs from.
    const std::string mount = program.parent_path().string();
    struct Case {
        std::string appimage;
        std::optional<std::string> appdir;
        std::string expected;
    };
    const Case cases[] = {
        {image.string(), mount, autostart_entry_text(image.string())},
        {"Apps/Orvane.AppImage", mount, running},                      // relative
        {(home.path() / "Apps").string(), mount, running},             // a folder
        {(home.path() / "missing.AppImage").string(), mount, running}, // nothing there
        {"   ", mount, running},
        // Inherited from another AppImage this program was started from.
        {image.string(), std::nullopt, running},
        {image.string(), home.path().string(), running},
    };
    for (const auto& c : cases) {
        ov::test::EnvMap env{{"HOME", home.path().string()}, {"APPIMAGE", c.appimage}};
        if (c.appdir)
            env.emplace("APPDIR", *c.appdir);
        ASSERT_TRUE(apply_autostart_entry(true, ov::test::env_lookup(env), std::nullopt)) << c.appimage;
        EXPECT_EQ(ov::test::read_file(entry), c.expected) << c.appimage << " in " << c.appdir.value_or("no APPDIR");
    }
}

TEST(AutostartEntry, AProgramPathWithALineBreakIsRefused)
{
    ov::test::TempDir home;
    const fs::path image = home.path() / "Orvane\nExec=evil.AppImage";
    ov::test::write_file(image, "image");
    const ov::test::EnvMap env{{"HOME", home.path().string()},
                               {"APPIMAGE", image.string()},
                               {"APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string()}};
    const auto outcome = apply_autostart_entry(true, ov::test::env_lookup(env), std::nullopt);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the program path holds control characters");
    EXPECT_FALSE(fs::exists(home.path() / ".config/autostart/orvane.desktop"));
}

TEST(AutostartEntry, ADevelopmentBuildStartedFromItsBuildFolderRegistersNothing)
{
    ov::test::TempDir home;
    const ov::test::EnvMap env{{"HOME", home.path().string()}};
    const fs::path entry = home.path() / ".config/autostart/orvane.desktop";

    // This test program lives in the build folder, as a development build does.
    EXPECT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env), build_tree()), std::string(kDevelopmentBuildNote));
    EXPECT_FALSE(fs::exists(entry));
    ov::log::Capture capture;
    log_autostart_result(true, std::string(kDevelopmentBuildNote));
    EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Launch at login: on (skipped: a development build"));

    // Installed elsewhere, or packaged as an AppImage, the entry is written.
    EXPECT_EQ(apply_autostart_entry(true, ov::test::env_lookup(env), home.path() / "build"), std::string{});
    EXPECT_TRUE(fs::exists(entry));
    fs::remove(entry);
    const fs::path image = home.path() / "Orvane.AppImage";
    ov::test::write_file(image, "image");
    const ov::test::EnvMap packaged{{"HOME", home.path().string()},
                                    {"APPIMAGE", image.string()},
                                    {"APPDIR", fs::read_symlink("/proc/self/exe").parent_path().string()}};
    EXPECT_EQ(apply_autostart_entry(true, ov::test::env_lookup(packaged), build_tree()), std::string{});
    EXPECT_EQ(ov::test::read_file(entry), autostart_entry_text(image.string()));
}

TEST(AutostartEntry, OnlyPathsInsideTheBuildFolderCountAsInsideIt)
{
    const struct {
        const char* exe;
        const char* tree;
        bool inside;
    } cases[] = {
        {"/src/orvane/build/app/orvane", "/src/orvane/build", true},
        {"/src/orvane/build/app/orvane", "/src/orvane/build/", true},
        {"/src/orvane/build-release/app/orvane", "/src/orvane/build", false},
        {"/usr/bin/orvane", "/src/orvane/build", false},
        {"/src/orvane/build", "/src/orvane/build", false},
        {"/src/orvane/build/../elsewhere/orvane", "/src/orvane/build", false},
        {"/usr/bin/orvane", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inside_build_tree(c.exe, c.tree), c.inside) << c.exe << " in " << c.tree;
}

TEST(AutostartEntry, FailureIsLoggedWithItsCode)
{
    ov::test::TempDir home;
    std::ofstream(home.path() / "blocker") << "x"; // a file where the configuration folder should be
    const ov::test::EnvMap env{{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home.path() / "blocker").string()}};
    const auto outcome = apply_autostart_entry(true, ov::test::env_lookup(env), std::nullopt);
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
} // namespace ov::app
