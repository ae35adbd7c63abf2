/*
 * Checks check_input_device_access against a fake device tree made of ordinary files. A test
 * builds a FakeDevices, takes away a path or some permission bits where its case needs it, and
 * runs the check in an unprivileged child whose exit code carries the answer back.
 */
#include "platform/system/input_access.hpp"

#include "core/config/unprivileged_child.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fs::perms;
using ov::platform::system::check_input_device_access;
using ov::platform::system::InputDevicePaths;

// A fake /dev with a uinput node and an input folder, owned by the account
// the check runs as, so that the permission bits decide.
struct FakeDevices {
    // Must stay ahead of paths, whose initialiser calls root.path().
    ov::test::TempDir root{"orvane-devices"};
    InputDevicePaths paths{.uinput = root.path() / "uinput", .input_dir = root.path() / "input"};

    explicit FakeDevices(const std::vector<std::string>& events = {})
    {
        ov::test::write_file(paths.uinput, "");
        fs::create_directory(paths.input_dir);
        // Not an event device, so a folder holding only this one counts as having none.
        ov::test::write_file(paths.input_dir / "mice", "");
        for (const auto& name : events)
            ov::test::write_file(paths.input_dir / name, "");
        ov::test::hand_over_to_unprivileged(root.path());
        // Lets the new owner pass through the root folder, whatever mode it was created with.
        fs::permissions(root.path(), perms::owner_all);
        fs::permissions(paths.uinput, perms::owner_read | perms::owner_write);
    }

    // The event devices in the order the folder lists them.
    std::vector<std::string> listed_events() const
    {
        std::vector<std::string> names;
        // readdir doesn't sort, so event1 may come before event0. A folder that can't be opened
        // gives an empty list.
        DIR* dir = ::opendir(paths.input_dir.c_str());
        while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
            if (std::string_view(entry->d_name).starts_with("event"))
                names.emplace_back(entry->d_name);
        if (dir)
            ::closedir(dir);
        return names;
    }

    bool check_unprivileged() const
    {
        const auto paths_copy = paths;
        // Root gets past permission bits, hence the child. A code other than 0 or 1 is no answer
        // from the check, and the EXPECT below keeps it from passing as a plain "no access".
        const int code =
            ov::test::run_unprivileged([paths_copy] { return check_input_device_access(paths_copy) ? 1 : 0; });
        EXPECT_TRUE(code == 0 || code == 1) << "the check's child ended with " << code;
        return code == 1;
    }
};

TEST(InputDeviceAccess, WritableUinputAndSearchableFolderWithoutEventDevicesIsEnough)
{
    FakeDevices devices;
    EXPECT_TRUE(devices.check_unprivileged());
}

TEST(InputDeviceAccess, MissingOrReadOnlyUinputGivesNoAccessWhateverTheInputFolder)
{
    // event0 is there so that uinput is the only thing wrong.
    FakeDevices missing({"event0"});
    fs::remove(missing.paths.uinput);
    EXPECT_FALSE(missing.check_unprivileged());

    FakeDevices read_only({"event0"});
    fs::permissions(read_only.paths.uinput, perms::owner_read);
    EXPECT_FALSE(read_only.check_unprivileged());
}

TEST(InputDeviceAccess, InputFolderThatCannotBeSearchedGivesNoAccess)
{
    FakeDevices devices({"event0"});
    // Without the execute bit the names can still be listed, but nothing inside can be reached.
    fs::permissions(devices.paths.input_dir, perms::owner_read | perms::owner_write);
    EXPECT_FALSE(devices.check_unprivileged());
}

TEST(InputDeviceAccess, MissingInputFolderGivesNoAccess)
{
    FakeDevices devices;
    fs::remove_all(devices.paths.input_dir);
    EXPECT_FALSE(devices.check_unprivileged());
}

TEST(InputDeviceAccess, TheFirstEventDeviceListedDecides)
{
    for (const bool first_readable : {true, false}) {
        FakeDevices devices({"event0", "event1"});
        const auto order = devices.listed_events();
        ASSERT_EQ(order.size(), 2u);
        // Locks the second listed file when first_readable is true and the first one when it is
        // false. A check that wanted every device readable would fail the true case, and one
        // content with any readable device would fail the false case.
        fs::permissions(devices.paths.input_dir / order[first_readable ? 1 : 0], perms::none);
        EXPECT_EQ(devices.check_unprivileged(), first_readable) << "first listed: " << order[0];
    }
}

} // namespace
