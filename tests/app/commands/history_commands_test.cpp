/*
 * Runs the history commands against real files in a temporary folder and checks both the replies
 * and what is left on disk. The page's text goes through write_history to the file and back
 * through read_history as an opaque string; clear_history deletes the file and set_aside_history
 * renames it to a dated name. All of them find the file through the same HistoryContext, and a
 * missing file is answered with null, not with an error. The second fixture fixes the clock, so
 * that the dated names can be foretold.
 */
#include "app/commands/history.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;

// The `data` folder is not created here, so the first write has to make it.
class HistoryCommands : public ::testing::Test {
protected:
    ov::test::TempDir dir;
    HistoryContext context{.file = dir.path() / "data" / kHistoryFileName};

    CommandResult write(const std::string& text) { return write_history(context, {{"json", text}}); }
};

TEST_F(HistoryCommands, WithoutAFileReadingGivesNullAndClearingSucceeds)
{
    EXPECT_EQ(read_history(context, Json::object()), Json(nullptr));
    EXPECT_EQ(clear_history(context, Json::object()), Json(nullptr));
}

TEST_F(HistoryCommands, WhatIsWrittenIsReadBackByteForByte)
{
    // Not normalised, not reformatted, not even parsed: the page owns this text.
    const std::string text = "[{\"text\":\"Gr\u00fc\u00dfe \U0001F600\",\"ts\":1767225600000,  \"words\":2}]\n";
    // The double space and the closing line break in the text would be lost if the command parsed
    // the JSON and wrote it out again.
    ASSERT_EQ(write(text), Json(nullptr));
    EXPECT_EQ(ov::test::read_file(context.file), text);
    EXPECT_EQ(read_history(context, Json::object()), Json(text));

    // A shorter text replaces a longer one, so leftovers of the old content would show in the next
    // read.
    ASSERT_EQ(write("[]"), Json(nullptr));
    EXPECT_EQ(read_history(context, Json::object()), Json("[]"));
    EXPECT_FALSE(fs::exists(context.file.string() + ".tmp"));
}

TEST_F(HistoryCommands, TheFileIsReadableByItsOwnerOnly)
{
    ASSERT_EQ(write("[]"), Json(nullptr));
    struct stat info {};
    ASSERT_EQ(::stat(context.file.c_str(), &info), 0);
    // The mask also covers the set-id and sticky bits, so none of them may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Replacing an older, too open file tightens it as well.
    fs::permissions(context.file, fs::perms(0644));
    ASSERT_EQ(write("[1]"), Json(nullptr));
    ASSERT_EQ(::stat(context.file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(HistoryCommands, ClearingTwiceSucceedsAndLeavesNoFile)
{
    ASSERT_EQ(write("[]"), Json(nullptr));
    EXPECT_EQ(clear_history(context, Json::object()), Json(nullptr));
    EXPECT_FALSE(fs::exists(context.file));
    EXPECT_EQ(clear_history(context, Json::object()), Json(nullptr));
    EXPECT_EQ(read_history(context, Json::object()), Json(nullptr));
}

TEST_F(HistoryCommands, WritingWithoutATextIsRefused)
{
    // Absent, a number and null: only a string is accepted, and null does not stand for clearing
    // the history.
    for (const Json& args : {Json::object(), Json{{"json", 5}}, Json{{"json", nullptr}}}) {
        const auto result = write_history(context, args);
        ASSERT_FALSE(result) << args.dump();
        EXPECT_NE(result.error().find("invalid args `json` for command `write_history`"), std::string::npos)
            << result.error();
    }
    EXPECT_FALSE(fs::exists(context.file));
}

TEST_F(HistoryCommands, FileErrorsReachThePageAsText)
{
    // A folder where the file should be: it cannot be read, replaced or deleted as a file.
    fs::create_directories(context.file);
    const auto read = read_history(context, Json::object());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), std::make_error_code(std::errc::is_a_directory).message());
    // A file cannot be renamed over a folder, so replacing fails.
    EXPECT_FALSE(write("[]"));
    // The folder is empty, and std::filesystem::remove would delete it without complaint. The
    // command must refuse it, as the last check confirms.
    EXPECT_FALSE(clear_history(context, Json::object()));
    EXPECT_TRUE(fs::is_directory(context.file));
}

TEST_F(HistoryCommands, DamagedBytesAreReadAsReplacementCharacters)
{
    // The test writes the file itself, so the folder that write_history would make has to be
    // created first.
    fs::create_directories(context.file.parent_path());
    ov::test::write_file(context.file, "[\"a\xff\"]");
    // The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD in the reply, and the text around it
    // is kept.
    EXPECT_EQ(read_history(context, Json::object()), Json("[\"a\uFFFD\"]"));
    EXPECT_EQ(ov::test::read_file(context.file), "[\"a\xff\"]"); // reading never rewrites
}

class SetAsideHistory : public HistoryCommands {
protected:
    void SetUp() override
    {
        // 2026-01-01 12:34:56 UTC
        context.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767270896)); };
        fs::create_directories(context.file.parent_path());
    }
    fs::path folder() const { return context.file.parent_path(); }
    // The fixed clock's 1767270896 seconds, written as a UTC date and time after the file's own
    // name.
    static constexpr const char* kName = "history.json.bad-20260101T123456Z";
};

TEST_F(SetAsideHistory, ADamagedFileMovesToAFreeNameWithItsBytes)
{
    ov::test::write_file(context.file, "{not a list");
    EXPECT_EQ(set_aside_history(context, Json::object()), Json(kName));
    EXPECT_FALSE(fs::exists(context.file));
    EXPECT_EQ(ov::test::read_file(folder() / kName), "{not a list");

    // Another damaged file in the same second takes the next free name.
    ov::test::write_file(context.file, "{}");
    // The clock stands still, so the same name comes up again; it is taken, and counting goes on
    // from 2.
    EXPECT_EQ(set_aside_history(context, Json::object()), Json(std::string(kName) + "-2"));
    EXPECT_EQ(ov::test::read_file(folder() / kName), "{not a list");
    EXPECT_EQ(ov::test::read_file(folder() / (std::string(kName) + "-2")), "{}");
}

TEST_F(SetAsideHistory, WithoutAFileOrFolderThereIsNothingToSetAside)
{
    EXPECT_EQ(set_aside_history(context, Json::object()), Json(nullptr));
    // Here the parent folder is missing as well, which is answered like a missing file.
    const HistoryContext nowhere{.file = dir.path() / "missing" / kHistoryFileName};
    EXPECT_EQ(set_aside_history(nowhere, Json::object()), Json(nullptr));
}

TEST_F(SetAsideHistory, LinksAreMovedOrAvoidedButNeverWrittenThrough)
{
    // A link standing at the free name is not replaced: the name after it is taken.
    const auto victim = dir.path() / "victim.txt";
    ov::test::write_file(victim, "keep me");
    // The name is occupied by a link whose target exists; moving the history there must neither
    // replace the link nor touch `victim.txt`.
    fs::create_symlink(victim, folder() / kName);
    ov::test::write_file(context.file, "[");
    EXPECT_EQ(set_aside_history(context, Json::object()), Json(std::string(kName) + "-2"));
    EXPECT_EQ(ov::test::read_file(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder() / kName));

    // A history that is itself a link is moved as the link; what it points at stays where it is.
    const auto elsewhere = dir.path() / "elsewhere.json";
    ov::test::write_file(elsewhere, "{}");
    fs::create_symlink(elsewhere, context.file);
    // The plain name is the link from above and `-2` holds the file moved before, so `-3` is the
    // first free one.
    EXPECT_EQ(set_aside_history(context, Json::object()), Json(std::string(kName) + "-3"));
    EXPECT_TRUE(fs::is_symlink(folder() / (std::string(kName) + "-3")));
    EXPECT_EQ(ov::test::read_file(elsewhere), "{}");
}

TEST_F(SetAsideHistory, AFolderThatRefusesTheRenameKeepsTheFileAndSaysWhy)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "the owner's write permission does not bind root";
    ov::test::write_file(context.file, "{}");
    // Read and search without write: the file can still be found, but renaming it needs write
    // permission on its folder.
    fs::permissions(folder(), fs::perms(0500));
    const auto result = set_aside_history(context, Json::object());
    // Given back before the checks, because a failing ASSERT leaves the test at once and the
    // temporary folder could then not be emptied.
    fs::permissions(folder(), fs::perms(0700));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(ov::test::read_file(context.file), "{}");
}

} // namespace
} // namespace ov::app::commands
