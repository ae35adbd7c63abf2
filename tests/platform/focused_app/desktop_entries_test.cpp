#include "platform/focused_app/desktop_entries.hpp"
#include "platform/focused_app/exec_command.hpp"

#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace ov::platform::focused_app {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

std::string entry(std::string_view body)
{
    return "[Desktop Entry]\n" + std::string(body);
}

class DesktopEntryScan : public ::testing::Test {
protected:
    fs::path folder(std::string_view name) { return dir_.make_dir(name); }
    void write(const fs::path& folder, std::string_view file, std::string_view text)
    {
        ov::test::write_file(folder / file, std::string(text));
    }
    DesktopEntryIndex scan() { return scan_desktop_entries({dir_.path() / "user", dir_.path() / "system"}); }
    std::optional<std::string> find(const DesktopEntryIndex& index, std::string_view key, Words candidates = {})
    {
        return find_desktop_entry(index, key, candidates);
    }

    ov::test::TempDir dir_;
};

TEST_F(DesktopEntryScan, TheUsersEntryWinsOverTheSystemsWithTheSameDesktopId)
{
    write(folder("user"), "org.gnome.Nautilus.desktop", entry("Name=My Files\n"));
    write(folder("system"), "org.gnome.Nautilus.desktop", entry("Name=Files\nStartupWMClass=Nautilus\n"));
    const auto index = scan();
    EXPECT_EQ(find(index, "org.gnome.Nautilus"), "My Files");
    EXPECT_EQ(find(index, "nautilus"), "My Files");       // the last dotted part
    EXPECT_EQ(find(index, "gnome-nautilus"), "My Files"); // the last two
    EXPECT_EQ(find(index, "org-gnome-nautilus"), "My Files");
    // The class is the system entry's own; the user's entry claims no class.
    EXPECT_EQ(find(index, "", {"  nautilus "}), "Files");
}

TEST_F(DesktopEntryScan, WithinAFolderTheFileThatSortsFirstKeepsASharedKey)
{
    const auto user = folder("user");
    write(user, "b-editor.desktop", entry("Name=Second\nStartupWMClass=Editor\n"));
    write(user, "a-editor.desktop", entry("Name=First\nStartupWMClass=Editor\n"));
    EXPECT_EQ(find(scan(), "", {"editor"}), "First");
}

TEST_F(DesktopEntryScan, ReadsOnlyTheMainGroupsLastNameExecAndClass)
{
    const auto user = folder("user");
    write(user, "lower.desktop", "# comment\n[desktop entry]\nName=Lower\n[Desktop Action New]\nName=Action\n");
    write(user, "late.desktop", entry("Name=\nName[de]=Bearbeiter\nName=Editor\r\n"));
    write(user, "twice.desktop", entry("Name=One\nName = Two \n"));
    write(user, "localised.desktop", entry("Name[de]=Nur Deutsch\n"));
    write(user, "before.desktop", "Name=Outside\n[Other]\nName=Other\n");
    const auto index = scan();
    EXPECT_EQ(find(index, "lower"), "Lower");
    EXPECT_EQ(find(index, "late"), "Editor");
    EXPECT_EQ(find(index, "twice"), "Two");
    EXPECT_EQ(find(index, "localised"), std::nullopt);
    EXPECT_EQ(find(index, "before"), std::nullopt);
}

TEST_F(DesktopEntryScan, OnlyRegularFilesNamedDotDesktopAreRead)
{
    const auto user = folder("user");
    const auto elsewhere = folder("elsewhere");
    write(elsewhere, "real.desktop", entry("Name=Real\n"));
    fs::create_symlink(elsewhere / "real.desktop", user / "linked.desktop");
    write(user, "caps.DESKTOP", entry("Name=Caps\n"));
    write(user, ".desktop", entry("Name=Bare\n"));
    write(user, "bad.desktop", entry("Name=Bad \xff\n"));
    fs::create_directories(user / "sub");
    write(user / "sub", "nested.desktop", entry("Name=Nested\n"));
    const auto index = scan();
    EXPECT_TRUE(index.by_desktop_id.empty()) << index.by_desktop_id.begin()->first;
}

TEST_F(DesktopEntryScan, AnEntryLongerThanTheLimitIsNotRead)
{
    const auto user = folder("user");
    const auto sized = [](std::string text, std::size_t size) {
        text.resize(size, '\n');
        return text;
    };
    write(user, "fits.desktop", sized(entry("Name=Fits\n"), kMaxDesktopEntryBytes));
    write(user, "long.desktop", sized(entry("Name=Long\n"), kMaxDesktopEntryBytes + 1));
    const auto index = scan();
    EXPECT_EQ(find(index, "fits"), "Fits");
    EXPECT_EQ(find(index, "long"), std::nullopt);
}

TEST_F(DesktopEntryScan, ExecLinesGiveProgramNamesAndLauncherTargets)
{
    const auto user = folder("user");
    write(user, "envapp.desktop", entry("Name=Env App\nExec=env A=1 B=2 /usr/bin/MyApp %U\n"));
    write(user, "tool.desktop", entry("Name=Tool\nExec=/opt/tool/Tool.EXE\n"));
    write(user, "flat.desktop",
          entry("Name=Flat\nExec=flatpak run --branch=stable --arch=x86_64 org.example.App %U\n"));
    write(user, "viewer.desktop", entry("Name=Viewer\nExec=gtk-launch org.example.Viewer.desktop\n"));
    write(user, "snappy.desktop", entry("Name=Snappy\nExec=snap run %U\n"));
    write(user, "fox.desktop", entry("Name=Fox Browser\nExec=firefox %u\n"));
    const auto index = scan();
    EXPECT_EQ(index.by_program.at("myapp"), "Env App");
    EXPECT_EQ(index.by_program.at("tool"), "Tool");
    for (const char* key : {"org-example-app", "app", "example-app"})
        EXPECT_EQ(index.by_app_id.at(key), "Flat") << key;
    EXPECT_EQ(index.by_app_id.at("org-example-viewer"), "Viewer");
    EXPECT_EQ(index.by_app_id.count("run"), 0u);
    EXPECT_EQ(index.by_app_id.size(), 11u); // six desktop ids, five more keys from two targets
    // Found through the program after the three other maps.
    EXPECT_EQ(find(index, "firefox"), "Fox Browser");
}

TEST_F(DesktopEntryScan, UnknownApplicationIsNeverAKey)
{
    write(folder("user"), "___.desktop", entry("Name=Nameless\nExec=flatpak run ???\n"));
    const auto index = scan();
    EXPECT_EQ(index.by_app_id.count(std::string(kUnknownApplication)), 0u);
    EXPECT_EQ(find(index, kUnknownApplication), std::nullopt);
    EXPECT_EQ(find(index, "___"), "Nameless"); // still by its desktop id
}

TEST_F(DesktopEntryScan, ABlankKeyLooksOnlyAtCandidates)
{
    write(folder("user"), "spaces.desktop", entry("Name=Spaces\nStartupWMClass=Spacey\n"));
    const auto index = scan();
    EXPECT_EQ(find(index, "   ", {"nomatch"}), std::nullopt);
    EXPECT_EQ(find(index, "   ", {"SPACEY"}), "Spaces");
    EXPECT_EQ(find(index, "spaces", {"nomatch"}), "Spaces");
}

TEST(ExecCommand, SplitsWordsAndQuotesTheWayLaunchersDo)
{
    struct Case {
        const char* line;
        Words words;
    };
    const Case cases[] = {
        {"  a\u2003 b\t\tc  ", {"a", "b", "c"}},
        {R"("/opt/My App/run" --x 'it''s')", {"/opt/My App/run", "--x", "it", "s"}},
        {R"(a"b c)", {"a\"b", "c"}},
        {R"(x "unclosed rest)", {"x", "unclosed rest"}},
        {R"(x "")", {"x", ""}},
        {R"("a"b)", {"a", "b"}},
        {"ENV LANG=C X=1 prog A=2", {"prog", "A=2"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_exec_command(c.line), c.words) << c.line;
}

TEST(ExecCommand, LauncherTargets)
{
    struct Case {
        Words words;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {{"snap", "run", "spotify"}, "spotify"},
        {{"/usr/bin/snap", "RUN", "spotify"}, "spotify"},
        {{"snap", "run", "%U"}, std::nullopt},
        {{"snap", "run"}, std::nullopt},
        {{"flatpak", "run", "--command=x", "%u", "org.x.Y"}, "org.x.Y"},
        {{"flatpak", "info", "org.x.Y"}, std::nullopt},
        {{"gtk-launch", "org.x.Viewer.DESKTOP"}, "org.x.Viewer"},
        {{"gtk-launch", "-x"}, std::nullopt},
        {{"firefox", "run", "x"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launcher_target(c.words), c.target) << c.words.front();
}

TEST(DesktopEntrySlot, ALookupBeforeTheFirstBuildAnswersNothingAndStartsOne)
{
    ov::test::TempDir dir;
    ov::test::write_file(dir.path() / "org.example.Editor.desktop", entry("Name=Editor\n"));
    DesktopEntries entries({dir.path()});
    EXPECT_EQ(entries.lookup("editor"), std::nullopt);
    ASSERT_TRUE(ov::test::wait_until([&] { return entries.builds() == 1; }));
    EXPECT_EQ(entries.lookup("editor"), "Editor");
    entries.refresh(); // fresh: no second build
    EXPECT_EQ(entries.lookup("editor"), "Editor");
    EXPECT_EQ(entries.builds(), 1);
}

TEST(DesktopEntrySlot, AnIndexOfTenMinutesIsRebuiltWhileItStillAnswers)
{
    ov::test::TempDir dir;
    ov::test::write_file(dir.path() / "viewer.desktop", entry("Name=Viewer\n"));
    std::atomic<std::chrono::steady_clock::duration> offset{};
    DesktopEntries entries({dir.path()}, [&] { return std::chrono::steady_clock::time_point{} + offset.load(); });
    entries.refresh();
    ASSERT_TRUE(ov::test::wait_until([&] { return entries.builds() == 1; }));

    ov::test::write_file(dir.path() / "viewer.desktop", entry("Name=Image Viewer\n"));
    offset = std::chrono::seconds(599);
    EXPECT_EQ(entries.lookup("viewer"), "Viewer");
    EXPECT_EQ(entries.builds(), 1);
    offset = std::chrono::seconds(600);
    EXPECT_EQ(entries.lookup("viewer"), "Viewer"); // the old index answers; a build starts
    ASSERT_TRUE(ov::test::wait_until([&] { return entries.builds() == 2; }));
    EXPECT_EQ(entries.lookup("viewer"), "Image Viewer");
}

TEST(DesktopEntryFolders, TheSixFoldersWithTheHomeFromTheEnvironment)
{
    const ov::test::EnvMap env{{"HOME", "/home/ada"}, {"XDG_DATA_DIRS", "/elsewhere"}};
    const std::vector<fs::path> expected = {
        "/home/ada/.local/share/applications",
        "/home/ada/.local/share/flatpak/exports/share/applications",
        "/usr/local/share/applications",
        "/usr/share/applications",
        "/var/lib/flatpak/exports/share/applications",
        "/var/lib/snapd/desktop/applications",
    };
    EXPECT_EQ(desktop_entry_folders(ov::test::env_lookup(env)), expected);
}

} // namespace
} // namespace ov::platform::focused_app
