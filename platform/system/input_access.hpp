#pragma once

// Whether this account may already type through a virtual keyboard and read
// the keyboards: the test behind the Wayland setup, its status and the
// platform information. Synchronous and silent; run it on a blocking worker.

#include <filesystem>

namespace ov::platform::system {

// Where the device nodes live; tests point these into a temporary folder.
struct InputDevicePaths {
    std::filesystem::path uinput = "/dev/uinput";
    std::filesystem::path input_dir = "/dev/input";
};

// /dev/uinput writable, /dev/input readable and searchable, and the first
// event device the folder lists readable (true when it lists none). Every
// error counts as no access.
bool check_input_device_access(const InputDevicePaths& paths = {});

} // namespace ov::platform::system
