/*
 * Checks how a device identifier is parsed, loaded from a settings folder and created when none is
 * stored. The string test calls normalise_uuid alone; the others give load_device_id a fresh
 * temporary folder, prepared before the call, and then compare the returned value with what is on
 * disk. An identifier comes back when the file holds it, and a failed read or save gives nullopt
 * and a warning.
 */
#include "app/device_id.hpp"
#include "core/log/log.hpp"
#include "support/files.hpp"
#include "support/flush_counter.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

namespace ov::app {
namespace {

namespace fs = std::filesystem;
using ov::test::read_file;
using ov::test::write_file;

constexpr const char* kCanonical = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

TEST(DeviceId, EveryUsualFormGivesTheSameLowerCaseIdentifier)
{
    // Case, hyphens, braces, the urn prefix and surrounding white space may vary, but the result
    // is one hyphenated lower-case form.
    for (const char* form : {"6f9619ff-8b86-4011-b42d-00c04fc964ff", "6F9619FF-8B86-4011-B42D-00C04FC964FF",
                             "6f9619ff8b864011b42d00c04fc964ff", "{6F9619FF-8B86-4011-B42D-00C04FC964FF}",
                             "urn:uuid:6f9619ff-8b86-4011-b42d-00c04fc964ff", "  6f9619ff8b864011b42d00c04fc964ff\n"})
        EXPECT_EQ(normalise_uuid(form), kCanonical) << form;
    // Near misses: one digit short, braces around the form without hyphens, a "g" among the hex
    // digits, and a trailing hyphen.
    for (const char* bad : {"", "not a uuid", "6f9619ff-8b86-4011-b42d-00c04fc964f", "{6f9619ff8b864011b42d00c04fc964ff}",
                            "6f9619ff-8b86-4011-b42d-00c04fc964fg", "6f9619ff-8b86-4011-b42d-00c04fc964ff-"})
        EXPECT_EQ(normalise_uuid(bad), std::nullopt) << bad;
}

TEST(DeviceId, AcceptedFileIsUsedAndNotRewritten)
{
    ov::test::TempDir dir;
    const auto file = dir.path() / kDeviceIdFileName;
    write_file(file, "6F9619FF8B864011B42D00C04FC964FF\n");
    // The inode is noted because replacing the file through a rename could keep its text and still
    // be a rewrite.
    struct stat before{};
    ::stat(file.c_str(), &before);
    EXPECT_EQ(load_device_id(dir.path()), kCanonical);
    struct stat after{};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(read_file(file), "6F9619FF8B864011B42D00C04FC964FF\n");
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(DeviceId, MissingOrInvalidFileGetsANewIdentifierKeptForTheNextStart)
{
    // The null pointer stands for no file at all, "garbage" for one that does not parse.
    for (const char* old : {static_cast<const char*>(nullptr), "garbage"}) {
        ov::test::TempDir dir;
        const auto file = dir.path() / kDeviceIdFileName;
        if (old)
            write_file(file, old);
        const auto id = load_device_id(dir.path());
        ASSERT_TRUE(id);
        // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
        EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << *id;
        EXPECT_EQ(read_file(file), *id) << "36 characters, no line break";
        // The second load must find the saved file; a fresh identifier would differ.
        EXPECT_EQ(load_device_id(dir.path()), id);
    }
}

// The first start saves it during set-up, on the main thread.
TEST(DeviceId, ANewIdentifierIsSavedWithoutWaitingOnTheDisk)
{
    ov::test::TempDir dir;
    ov::test::FlushCounter flushes;
    const auto id = load_device_id(dir.path());
    ASSERT_TRUE(id);
    EXPECT_EQ(flushes.count(), 0);
    EXPECT_EQ(read_file(dir.path() / kDeviceIdFileName), *id);
}

TEST(DeviceId, UnreadableFileGivesNoIdentifierAndIsLeftAlone)
{
    ov::test::TempDir dir;
    const auto file = dir.path() / kDeviceIdFileName;
    fs::create_directory(file); // reading a folder fails with something other than "missing"
    ov::log::Capture capture;
    EXPECT_EQ(load_device_id(dir.path()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Could not read the device id: "));
}

TEST(DeviceId, IdentifierThatCannotBeSavedIsNotUsed)
{
    ov::test::TempDir dir;
    // A folder in the way of the temporary file makes the write fail, even for root.
    fs::create_directories(dir.path() / "device-id.tmp" / "in-the-way");
    // The capture has to exist before the load, or the warning would be missed.
    ov::log::Capture capture;
    EXPECT_EQ(load_device_id(dir.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(dir.path() / kDeviceIdFileName));
    EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Could not save the device id: "));
}

} // namespace
} // namespace ov::app
