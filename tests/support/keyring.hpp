#pragma once

#include "child_process.hpp"
#include "dbus_daemon.hpp"
#include "environment.hpp"

#include <filesystem>
#include <string>

namespace ov::test {

// gnome-keyring-daemon serving the Secret Service on a private session bus,
// its "login" collection created, unlocked and set as the default.
class Keyring {
public:
    static constexpr const char* kPassword = "orvane-test-keyring";

    // `base` must name the private HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR.
    Keyring(const std::filesystem::path& log_dir, const DbusDaemon& session_bus, const Environment& base);

private:
    ChildProcess daemon_;
};

} // namespace ov::test
