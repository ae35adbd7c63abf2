#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"

#include "support/files.hpp"
#include "support/flush_counter.hpp"
#include "support/temp_dir.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace ov::core {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::write_file;

mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class AtomicWrite : public ::testing::Test {
protected:
    ov::test::TempDir dir{"orvane-atomic"};
    fs::path target = dir.path() / "state.json";
    fs::path tmp = dir.path() / "state.json.tmp";
};

TEST_F(AtomicWrite, CreatesMissingFoldersPrivatelyAndWritesTheBytes)
{
    const auto nested = dir.path() / "a" / "b" / "state.json";
    ASSERT_TRUE(write_atomic(nested, "{}", FileAccess::Shared));
    EXPECT_EQ(read_file(nested), "{}");
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    EXPECT_FALSE(fs::exists(nested.string() + ".tmp"));
}

TEST_F(AtomicWrite, PrivateFileEndsAt0600EvenOverAWiderFile)
{
    { std::ofstream(target) << "old"; }
    fs::permissions(target, fs::perms(0644));
    ASSERT_TRUE(write_atomic(target, "new", FileAccess::Private));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(AtomicWrite, StaleTemporaryFileDoesNotBlockTheWrite)
{
    { std::ofstream(tmp) << "left over from a crash"; }
    ASSERT_TRUE(write_atomic(target, "fresh", FileAccess::Shared));
    EXPECT_EQ(read_file(target), "fresh");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(AtomicWrite, TemporaryFileThatIsASymlinkIsNotFollowed)
{
    const auto elsewhere = dir.path() / "elsewhere";
    { std::ofstream(elsewhere) << "precious"; }
    fs::create_symlink(elsewhere, tmp);
    ASSERT_TRUE(write_atomic(target, "fresh", FileAccess::Shared));
    EXPECT_EQ(read_file(elsewhere), "precious");
    EXPECT_EQ(read_file(target), "fresh");
}

// A disk that cannot flush must not be reported as a successful write.
int failing_fsync(int) { return errno = EIO, -1; }
int unsupported_fsync(int) { return errno = EINVAL, -1; }

TEST_F(AtomicWrite, FailedFlushFailsTheWriteAndKeepsTheOldFile)
{
    { std::ofstream(target) << "old"; }
    const auto previous = detail::replace_fsync_for_testing(&failing_fsync);
    const auto written = write_atomic(target, "new", FileAccess::Shared);
    detail::replace_fsync_for_testing(previous);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::io_error);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(tmp));
}

// Only the atomic write waits for the disk; a replaced file is renamed over its
// place unflushed, through the same temporary file.
TEST_F(AtomicWrite, AReplacedFileIsRenamedWithoutAFlush)
{
    write_file(target, "old");
    ov::test::FlushCounter flushes;
    ASSERT_TRUE(replace_file(target, "new", FileAccess::Private));
    EXPECT_EQ(flushes.count(), 0);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(tmp));
    ASSERT_TRUE(write_atomic(target, "newer", FileAccess::Private));
    EXPECT_EQ(flushes.count(), 1);
}

TEST_F(AtomicWrite, FileSystemWithoutFlushStillWrites)
{
    const auto previous = detail::replace_fsync_for_testing(&unsupported_fsync);
    const auto written = write_atomic(target, "new", FileAccess::Shared);
    detail::replace_fsync_for_testing(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(read_file(target), "new");
}

TEST_F(AtomicWrite, ReadOnlyFolderGivesPermissionDeniedAndLeavesNothing)
{
    const auto folder = dir.make_dir("ro");
    { std::ofstream(folder / "state.json") << "old"; }
    ov::test::hand_over_to_unprivileged(dir.path());
    fs::permissions(folder, fs::perms(0500));
    const int result = ov::test::run_unprivileged([&] {
        const auto written = write_atomic(folder / "state.json", "new", FileAccess::Shared);
        if (written)
            return 1;
        if (io_error_kind_text(written.error()) != "permission denied")
            return 2;
        if (read_file(folder / "state.json") != "old")
            return 3;
        if (fs::exists(folder / "state.json.tmp"))
            return 4;
        return 0;
    });
    fs::permissions(folder, fs::perms(0700));
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace ov::core
