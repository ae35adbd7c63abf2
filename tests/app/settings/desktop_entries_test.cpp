#include "app/settings/desktop_entries.hpp"

#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace orvane::app::settings {
namespace {

namespace fs = std::filesystem;

void entry(const fs::path& file, const std::string& name)
{
    fs::create_directories(file.parent_path());
    ov::test::write_file(file, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n");
}

TEST(DesktopEntries, AnIdentifierIsMatchedExactlyAndNeverFollowedOutOfTheFolders)
{
    ov::test::TempDir dir{"orvane-entries"};
    const fs::path apps = dir.path() / "share" / "applications";
    entry(apps / "org.gnome.gedit.desktop", "Text Editor");
    entry(apps / "kde" / "kate.desktop", "Kate");
    entry(dir.path() / "share" / "secret.desktop", "Secret");
    entry(dir.path() / "secret.desktop", "Secret");
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"org.gnome.gedit", "Text Editor"},
        {"org.gnome.gedit.desktop", "Text Editor"},
        {"ORG.gnome.gedit", std::nullopt},
        {" org.gnome.gedit", std::nullopt},
        {"kde-kate", "Kate"},
        {"kde/kate", std::nullopt},
        {"../secret", std::nullopt},
        {"../../secret", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ(lookup_desktop_entry(id, {apps, dir.path() / "missing"}), name) << id;
}

TEST(DesktopEntries, TheUsersFolderComesBeforeTheSystemFolders)
{
    const auto folders = application_folders(ov::test::env_lookup({{"HOME", "/home/ann"}, {"XDG_DATA_DIRS", "/a::/b"}}));
    EXPECT_EQ(folders, (std::vector<fs::path>{"/home/ann/.local/share/applications", "/a/applications", "/b/applications"}));
    EXPECT_EQ(application_folders(ov::test::env_lookup({{"XDG_DATA_HOME", "/data"}})),
              (std::vector<fs::path>{"/data/applications", "/usr/local/share/applications", "/usr/share/applications"}));
}

} // namespace
} // namespace orvane::app::settings
