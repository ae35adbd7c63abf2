/*
 * Tests whether this process may write to the uinput device and read input events, by asking the
 * system without opening a device.
 */
#include "platform/system/input_access.hpp"

#include "core/base/owned.hpp"

#include <dirent.h>
#include <unistd.h>

#include <string_view>

namespace ov::platform::system {

bool check_input_device_access(const InputDevicePaths& paths)
{
    if (::access(paths.uinput.c_str(), W_OK) != 0)
        return false;
    // Listing the directory needs read permission, and reaching the devices in it needs search
    // permission.
    if (::access(paths.input_dir.c_str(), R_OK | X_OK) != 0)
        return false;
    Owned<DIR, ::closedir> dir(::opendir(paths.input_dir.c_str()));
    if (!dir)
        return false;
    // The first event device decides: the udev rule grants all of them alike.
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with("event"))
            return ::access((paths.input_dir / name).c_str(), R_OK) == 0;
    }
    // With no event device present, nothing has refused access, so the answer is yes.
    return true;
}

} // namespace ov::platform::system
