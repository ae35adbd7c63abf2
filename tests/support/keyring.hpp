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

    // Locks the default collection, as a screen lock or a logout of the keyring would.
    void lock() const;
    // Unlocks it with its password through the Secret Service, as the user's
    // answer to the desktop's unlock prompt would.
    void unlock() const;

private:
    std::string bus_address_;
    ChildProcess daemon_;
};

} // namespace ov::test
