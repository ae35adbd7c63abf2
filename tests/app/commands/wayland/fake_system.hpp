#pragma once

// A computer in a temporary folder for the Wayland setup: udev's rule folder,
// device nodes the session's account may not use yet and logind's seat
// folder, all owned by the unprivileged account. Its bin folder holds the
// stand-in pkexec, which runs the scripts as that account against this root;
// the program is told of it by ORVANE_TEST_PKEXEC, as pkexec is never looked
// up through PATH.

#include "core/config/unprivileged_child.hpp"
#include "platform/system/privileged_script.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ov::test {

class FakeSystemRoot {
public:
    FakeSystemRoot()
    {
        namespace fs = std::filesystem;
        fs::create_directories(path() / "etc/udev/rules.d");
        fs::create_directories(path() / "dev/input");
        fs::create_directories(path() / "run/systemd/seats");
        write_file(path() / "dev/uinput", "");
        write_file(path() / "dev/input/event0", "");
        fs::create_directories(bin() / "system");
        const fs::path fakes = ORVANE_WAYLAND_FAKES;
        fs::copy_file(fakes / "fake_pkexec", bin() / "pkexec");
        fs::copy_file(fakes / "fake_udevadm", bin() / "system/udevadm");
        fs::copy_file(fakes / "fake_modprobe", bin() / "system/modprobe");
        hand_over_to_unprivileged(path());
        fs::permissions(path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(path() / "dev/uinput", fs::perms::none);
        fs::permissions(path() / "dev/input/event0", fs::perms::none);
    }

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    // The stand-in pkexec for the program, and where it finds this root.
    Environment environment() const
    {
        return {{"ORVANE_TEST_PKEXEC", (bin() / "pkexec").string()}, {"FAKE_ROOT", path().string()}};
    }
    ov::platform::system::PrivilegeLauncher launcher() const { return {.program = (bin() / "pkexec").string()}; }
    std::string last_script() const { return read_file(bin() / "last-script"); }

private:
    TempDir dir_{"orvane-system"};
};

} // namespace ov::test
