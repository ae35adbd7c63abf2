#include "app/commands/history.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace orvane::app::commands {
namespace {

namespace fs = std::filesystem;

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
    ASSERT_EQ(write(text), Json(nullptr));
    EXPECT_EQ(ov::test::read_file(context.file), text);
    EXPECT_EQ(read_history(context, Json::object()), Json(text));

    ASSERT_EQ(write("[]"), Json(nullptr));
    EXPECT_EQ(read_history(context, Json::object()), Json("[]"));
    EXPECT_FALSE(fs::exists(context.file.string() + ".tmp"));
}

TEST_F(HistoryCommands, TheFileIsReadableByItsOwnerOnly)
{
    ASSERT_EQ(write("[]"), Json(nullptr));
    struct stat info {};
    ASSERT_EQ(::stat(context.file.c_str(), &info), 0);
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
    EXPECT_FALSE(write("[]"));
    EXPECT_FALSE(clear_history(context, Json::object()));
    EXPECT_TRUE(fs::is_directory(context.file));
}

TEST_F(HistoryCommands, DamagedBytesAreReadAsReplacementCharacters)
{
    fs::create_directories(context.file.parent_path());
    ov::test::write_file(context.file, "[\"a\xff\"]");
    EXPECT_EQ(read_history(context, Json::object()), Json("[\"a\uFFFD\"]"));
    EXPECT_EQ(ov::test::read_file(context.file), "[\"a\xff\"]"); // reading never rewrites
}

} // namespace
} // namespace orvane::app::commands
