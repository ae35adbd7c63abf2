/*
 * Checks where the tray's images are kept and how they are written, on real folders in a temporary
 * root. The environment is passed in as a lookup, so a case chooses its runtime and temporary
 * folders without touching the process's own variables. File modes and links are then read back
 * from disk, because the folder must belong to the user alone and writing must not follow a link.
 */
#include "app/tray/handle.hpp"
#include "support/files.hpp"
#include "support/flush_counter.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

namespace ov::app::tray {
namespace {

namespace fs = std::filesystem;

// The returned function owns the map, so it may outlive the argument. A name that is not in the
// map gives nullopt, which stands for an unset variable and not an empty one.
ov::env::EnvLookup lookup(std::map<std::string, std::string> vars)
{
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto found = vars.find(std::string(name));
        return found == vars.end() ? std::nullopt : std::optional(found->second);
    };
}

// lstat reports on a link itself and not on its target, so a link cannot pass for a private
// folder. The mask drops the file type and keeps the permission and special bits.
mode_t mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(TrayIconFolder, IsTheRuntimeFolderOnlyWhenThatIsPrivateElseTheUsersOwnTemporaryFolder)
{
    ov::test::TempDir root;
    const fs::path runtime = root.path() / "runtime";
    const fs::path tmp = root.path() / "tmp";
    fs::create_directories(runtime);
    fs::create_directories(tmp);
    fs::create_directories(root.path() / "elsewhere");
    // The target gets mode 0700 below, so the link itself is the one reason left to refuse this
    // path.
    fs::create_directory_symlink(root.path() / "elsewhere", root.path() / "linked-runtime");
    ::chmod((root.path() / "elsewhere").c_str(), 0700);

    struct Case {
        const char* name;
        mode_t runtime_mode;
        std::map<std::string, std::string> env;
        bool in_runtime;
    };
    const Case cases[] = {
        {"private runtime folder", 0700, {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}}, true},
        {"runtime folder others can enter", 0755, {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}}, false},
        {"runtime folder others can write", 0777, {{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", tmp.string()}}, false},
        {"runtime folder through a link", 0700,
         {{"XDG_RUNTIME_DIR", (root.path() / "linked-runtime").string()}, {"TMPDIR", tmp.string()}}, false},
        {"no runtime folder", 0700, {{"TMPDIR", tmp.string()}}, false},
    };
    for (const auto& c : cases) {
        ::chmod(runtime.c_str(), c.runtime_mode);
        // Asked twice, as two runs of the program would, to show that the second finds the first
        // one's folder and takes it again.
        const auto first = make_tray_icon_folder(lookup(c.env));
        const auto second = make_tray_icon_folder(lookup(c.env));
        ASSERT_TRUE(first && second) << c.name;
        EXPECT_EQ(mode_of(*first), 0700u) << c.name;
        if (c.in_runtime) {
            EXPECT_EQ(*first, runtime / "orvane") << c.name;
            EXPECT_EQ(*second, *first) << c.name;
        } else {
            EXPECT_EQ(*first, tmp / ("orvane-" + std::to_string(::geteuid()))) << c.name;
            EXPECT_EQ(*second, *first) << c.name << ": runs do not pile folders up";
        }
    }
    // Four of the five cases fall back to the temporary folder, twice each, and those eight calls
    // must leave a single entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), 1);
}

TEST(TrayIconFolder, AUsersFolderNameSomeoneElseHoldsGivesANewPrivateFolder)
{
    ov::test::TempDir root;
    const fs::path own = root.path() / ("orvane-" + std::to_string(::geteuid()));
    fs::create_directories(root.path() / "elsewhere");
    // The usual per-user name is already taken by a link, so the result must be another folder
    // beside it with the same prefix.
    fs::create_directory_symlink(root.path() / "elsewhere", own);
    const auto folder = make_tray_icon_folder(lookup({{"TMPDIR", root.path().string()}}));
    ASSERT_TRUE(folder);
    EXPECT_NE(*folder, own);
    EXPECT_EQ(folder->parent_path(), root.path());
    EXPECT_TRUE(folder->filename().string().starts_with("orvane-"));
    EXPECT_EQ(mode_of(*folder), 0700u);
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere")) << "nothing is written through the link";
}

TEST(TrayIconFolder, AnOlderFolderOfOursInThePrivateRuntimeFolderIsMadePrivate)
{
    ov::test::TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    // The parent is private, so this folder is kept and its mode tightened from 0755 to 0700
    // instead of being passed over.
    fs::create_directories(runtime.path() / "orvane");
    ::chmod((runtime.path() / "orvane").c_str(), 0755);
    const auto folder = make_tray_icon_folder(lookup({{"XDG_RUNTIME_DIR", runtime.path().string()}}));
    ASSERT_TRUE(folder);
    EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(TrayIconFolder, ImagesAreWrittenBesideTheirPlaceAndNeverThroughALink)
{
    ov::test::TempDir root;
    const fs::path folder = root.path() / "icons";
    const fs::path victim = root.path() / "victim";
    ov::test::write_file(victim, "keep me");
    fs::create_directories(folder);
    // Both the temporary and the final name lead to the victim, so writing through either would
    // change its text.
    fs::create_symlink(victim, folder / "tray-idle.png.part");
    fs::create_symlink(victim, folder / "tray-idle.png");

    const auto written = write_tray_image(folder, "tray-idle.png");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "tray-idle.png");
    EXPECT_EQ(ov::test::read_file(victim), "keep me");
    // symlink_status does not follow links, so a regular file here means the link was replaced by
    // the image.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*written)));
    EXPECT_TRUE(ov::test::read_file(*written).starts_with("\x89PNG"));
    // Looked up without following links, so even a leftover link at the temporary name would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "tray-idle.png.part")));
    EXPECT_EQ(mode_of(folder), 0700u);
}

// The icon is made on the main thread at start and at each take; a flush there
// would wait for everything else the file system has pending.
TEST(TrayIconFolder, ImagesAreWrittenWithoutWaitingOnTheDisk)
{
    ov::test::TempDir root;
    // Stays alive across both writes, so the count at the end covers the creation of the folder as
    // well as the two images.
    ov::test::FlushCounter flushes;
    for (const char* name : {"tray-idle.png", "tray-recording.png"}) {
        const auto written = write_tray_image(root.path() / "icons", name);
        ASSERT_TRUE(written) << written.error();
        EXPECT_TRUE(ov::test::read_file(*written).starts_with("\x89PNG")) << name;
    }
    EXPECT_EQ(flushes.count(), 0);
}

} // namespace
} // namespace ov::app::tray
