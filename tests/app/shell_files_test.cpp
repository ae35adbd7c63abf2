/*
 * Checks the file work around the program's start: which sandbox and folders the environment
 * names, the marker that reveals a run without a clean exit, and the removal of what an earlier
 * version left behind. Environments are passed in as lookups over a map, so the process's own
 * variables stay as they are, and files are made in temporary folders. A Capture or FlushCounter
 * has to exist before the call it observes. The last test runs twice, the second time in a copy of
 * this program started as another user, with an environment variable telling the two runs apart.
 */
#include "app/legacy_leftovers.hpp"
#include "app/host/paths.hpp"
#include "app/run_marker.hpp"
#include "app/host/sandbox.hpp"
#include "core/log/log.hpp"
#include "support/child_process.hpp"
#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/flush_counter.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using ov::log::Capture;
using ov::log::Level;



TEST(Sandbox, FlatpakBeforeSnapAndEmptyValuesCountAsUnset)
{
    // The last row tells an empty value from a present one: a test for presence alone would answer
    // Flatpak, but the empty FLATPAK_ID is passed over and SNAP decides.
    const std::pair<ov::test::EnvMap, host::SandboxKind> cases[] = {
        {{}, host::SandboxKind::None},
        {{{"FLATPAK_ID", "com.orvane.app"}}, host::SandboxKind::Flatpak},
        {{{"SNAP", "/snap/orvane/1"}}, host::SandboxKind::Snap},
        {{{"FLATPAK_ID", "x"}, {"SNAP", "y"}}, host::SandboxKind::Flatpak},
        {{{"FLATPAK_ID", ""}}, host::SandboxKind::None},
        {{{"FLATPAK_ID", ""}, {"SNAP", "y"}}, host::SandboxKind::Snap},
    };
    for (const auto& [vars, kind] : cases)
        EXPECT_EQ(host::detect_sandbox(ov::test::env_lookup(vars)), kind);
}

TEST(ProductFolder, OnlyAbsoluteXdgFoldersCountAndTheFolderIsPrivate)
{
    EXPECT_EQ(host::config_folder(ov::test::env_lookup({{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}})),
              fs::path("/cfg"));
    // A relative value would depend on the folder the program was started from, so it is ignored
    // and the folder under HOME is used, just as for the empty value below.
    EXPECT_EQ(host::config_folder(ov::test::env_lookup({{"XDG_CONFIG_HOME", "relative/cfg"}, {"HOME", "/home/u"}})),
              fs::path("/home/u/.config"));
    EXPECT_EQ(host::config_folder(ov::test::env_lookup({{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}})),
              fs::path("/home/u/.config"));
    EXPECT_EQ(host::cache_folder(ov::test::env_lookup({{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/u"}})),
              fs::path("/home/u/.cache"));
    EXPECT_EQ(host::data_folder(ov::test::env_lookup({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}})),
              fs::path("/data"));
    EXPECT_EQ(host::data_folder(ov::test::env_lookup({{"HOME", "/home/u"}})), fs::path("/home/u/.local/share"));

    ov::test::TempDir dir;
    // Neither "new" nor ".config" exists yet, so the call has to create the parents as well as its
    // own folder.
    const auto folder = host::create_product_folder(dir.path() / "new" / ".config");
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, dir.path() / "new/.config/orvane");
    // The mask keeps the nine permission bits. They must equal owner_all exactly, so any right for
    // group or others fails.
    EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(host::create_product_folder(dir.path() / "new" / ".config")) << "an existing folder is fine";

    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the next line. A plain file where a folder is needed must come back as an error
    // value, not as an exception.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_FALSE(host::create_product_folder(dir.path() / "file"));
}

TEST(RunMarker, FirstStartWritesTheMarkerAndWarnsOfNothing)
{
    ov::test::TempDir dir;
    Capture capture;
    replace_run_marker(dir.path(), "1.2.3");
    // ordered_json keeps the members in the order of the file. The plain json type would sort
    // them, and the key order below could not be checked.
    const auto marker = nlohmann::ordered_json::parse(ov::test::read_file(dir.path() / kRunMarkerName));
    std::vector<std::string> keys;
    for (const auto& [key, value] : marker.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "started", "pid"}));
    EXPECT_EQ(marker["version"], "1.2.3");
    EXPECT_EQ(marker["pid"], ::getpid());
    EXPECT_FALSE(capture.contains(Level::Warn, "[E-START-08]"));
}

// Set-up writes the marker on the main thread; a flush there would wait for
// everything else the file system has pending.
TEST(RunMarker, TheMarkerIsWrittenWithoutWaitingOnTheDisk)
{
    ov::test::TempDir dir;
    ov::test::FlushCounter flushes;
    replace_run_marker(dir.path(), "1.2.3");
    EXPECT_EQ(flushes.count(), 0);
    // Shows that the marker really was written, since a count of zero would also result from doing
    // nothing.
    EXPECT_TRUE(ov::test::read_file(dir.path() / kRunMarkerName).starts_with(R"({"version":"1.2.3",)"));
}

TEST(RunMarker, LineIsCompactWithMillisecondsEvenOnAWholeSecond)
{
    using namespace std::chrono;
    // The time has no fraction, and the line must still end in ".000Z". A format that drops zero
    // milliseconds would fail here.
    const auto at = sys_days{2026y / March / 1} + 8h + 15min + 30s;
    EXPECT_EQ(run_marker_line("2.0.0", at, 4242), R"({"version":"2.0.0","started":"2026-03-01T08:15:30.000Z","pid":4242})");
}

TEST(RunMarker, MarkerOfACrashedRunIsReportedWithItsOwnMembersOnly)
{
    // In the first case "extra" and "more" are left out of the warning and the three known members
    // stay. Text that is not JSON, and JSON that is not an object, give the bare warning with
    // nothing appended.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"extra":1,"pid":77,"started":"2026-01-01T00:00:00.000Z","version":"0.9.0","more":[1]})",
         R"(The previous run ended without a clean exit [E-START-08] {"pid":77,"started":"2026-01-01T00:00:00.000Z","version":"0.9.0"})"},
        {"not json at all", "The previous run ended without a clean exit [E-START-08]"},
        {"[1,2,3]", "The previous run ended without a clean exit [E-START-08]"},
    };
    for (const auto& [old_marker, warning] : cases) {
        // Each case has a folder and a Capture of its own, so the marker written for one case is
        // not reported as a crash in the next.
        ov::test::TempDir dir;
        std::ofstream(dir.path() / kRunMarkerName) << old_marker;
        Capture capture;
        replace_run_marker(dir.path(), "1.0.0");
        const auto records = capture.records();
        ASSERT_EQ(records.size(), 1u) << old_marker;
        EXPECT_EQ(records[0].message, warning);
        EXPECT_EQ(records[0].target, "orvane_lib::startup");
        // The old marker is replaced in every case, even when it could not be read.
        EXPECT_TRUE(ov::test::read_file(dir.path() / kRunMarkerName).starts_with(R"({"version":"1.0.0",)"));
    }
}

TEST(Leftovers, FreshInstallationLogsNothing)
{
    ov::test::TempDir dir;
    Capture capture;
    // The cache folder named here does not exist. Missing entries have to pass without a warning,
    // so the whole record list must be empty.
    remove_legacy_leftovers(dir.path(), dir.path() / "cache");
    EXPECT_TRUE(capture.records().empty());
}

TEST(Leftovers, KnownNamesGoInListOrderOwnFilesAndLinkTargetsStay)
{
    ov::test::TempDir dir;
    const auto product = dir.make_dir("orvane");
    const auto cache = dir.make_dir("cache");
    // A folder with content, so removing it has to work recursively.
    fs::create_directories(product / "Cache" / "deep");
    std::ofstream(product / "Cache" / "deep" / "blob") << "x";
    std::ofstream(product / "Cookies") << "x";
    std::ofstream(product / "config.json") << "{}";
    fs::create_directories(product / "Local Storage" / "leveldb");
    std::ofstream(dir.path() / "elsewhere") << "keep";
    // A link to a file outside the product folder: the link has to go and the file it points to
    // has to stay.
    fs::create_symlink(dir.path() / "elsewhere", product / "SingletonLock");
    fs::create_directories(cache / "orvane-updater");

    Capture capture;
    remove_legacy_leftovers(product, cache);

    // symlink_status looks at the link itself. fs::exists on the plain path would follow it, and a
    // link whose target had been deleted would wrongly count as gone.
    for (const char* gone : {"Cache", "Cookies", "SingletonLock"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(product / gone))) << gone;
    EXPECT_FALSE(fs::exists(cache / "orvane-updater"));
    EXPECT_TRUE(fs::exists(product / "config.json"));
    EXPECT_TRUE(fs::exists(product / "Local Storage" / "leveldb"));
    EXPECT_EQ(ov::test::read_file(dir.path() / "elsewhere"), "keep");
    // The count is of listed entries, not of the files inside them: Cache with its nested blob is
    // one, and Cookies, SingletonLock and orvane-updater make four. The cache folder's entry comes
    // last.
    const std::string expected = "Cleaned up 4 files from a previous version: " + (product / "Cache").string() + ", " +
                                 (product / "Cookies").string() + ", " + (product / "SingletonLock").string() +
                                 ", " + (cache / "orvane-updater").string();
    // Comparing all the records also rules out a warning about an entry that was not there.
    EXPECT_EQ(capture.records(), (std::vector<ov::log::Record>{{Level::Info, "orvane_lib::cleanup", expected}}));
}

TEST(Leftovers, NoCacheFolderSkipsItsEntry)
{
    ov::test::TempDir dir;
    std::ofstream(dir.path() / "DIPS") << "x";
    // The return value lists what was removed. Without a cache folder only names in the product
    // folder are tried.
    EXPECT_EQ(remove_leftover_entries(dir.path(), std::nullopt), std::vector<fs::path>{dir.path() / "DIPS"});
}

// The half of the test below that runs as the unprivileged user (root may remove anything).
void remove_as_unprivileged_user(const fs::path& folder)
{
    Capture capture;
    const auto removed = remove_leftover_entries(folder, std::nullopt);
    // Cache is missing from the list because its removal failed, and Cookies is there because that
    // failure did not stop the rest.
    EXPECT_EQ(removed, std::vector<fs::path>{folder / "Cookies"});
    EXPECT_TRUE(capture.contains(Level::Warn, "Could not remove " + (folder / "Cache").string() +
                                                  " from a previous version: "));
    EXPECT_TRUE(capture.contains(Level::Warn, "[E-START-06]"));
}

TEST(Leftovers, UnremovableEntryIsReportedAndTheOthersStillGo)
{
    // The variable is set only for the second run. This branch must come before the root check,
    // because that run is not root and would otherwise be skipped.
    if (const char* folder = std::getenv("ORVANE_TEST_LEFTOVER_FOLDER")) {
        remove_as_unprivileged_user(folder);
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    ov::test::TempDir dir;
    // The other user needs the execute right to pass through this folder to the program and the
    // product folder, but gets no right to list it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    const auto product = dir.make_dir("orvane");
    fs::create_directories(product / "Cache");
    std::ofstream(product / "Cache" / "locked") << "x";
    std::ofstream(product / "Cookies") << "x";
    // Deleting an entry takes write permission on the folder that holds it. The product folder is
    // therefore handed over along with Cookies, while "locked" sits in a folder the user cannot
    // write to.
    const auto user = ov::test::UnprivilegedUser::nobody();
    ::chown(product.c_str(), user.uid, user.gid);
    ::chown((product / "Cookies").c_str(), user.uid, user.gid);
    // "Cache" stays root's, so its content cannot be removed by the user.

    // A copy of this test program, so the user need not reach the build folder.
    const auto program = dir.path() / "leftovers-test";
    // /proc/self/exe is a link to the running program, so it is resolved first to copy the program
    // under its real path.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
    // The filter limits the second run to this one test, and the variable sends it into the branch
    // at the top with the prepared folder.
    const auto result = ov::test::run_program(
        user.command({program.string(), "--gtest_filter=Leftovers.UnremovableEntryIsReportedAndTheOthersStillGo"}),
        {{"ORVANE_TEST_LEFTOVER_FOLDER", product.string()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The exit code is also 0 when the test was skipped or the filter matched nothing, so the
    // output must say that one test passed.
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    // The first run, still root, looks at the folder itself and does not rely on the second run's
    // word alone.
    EXPECT_TRUE(fs::exists(product / "Cache" / "locked"));
    EXPECT_FALSE(fs::exists(product / "Cookies"));
}

} // namespace
} // namespace ov::app
