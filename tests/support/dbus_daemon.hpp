#pragma once

#include "child_process.hpp"
#include "environment.hpp"

#include <filesystem>
#include <string>

namespace ov::test {

// A private message bus. It knows no services of the machine, so nothing is
// activated behind the test's back; tests that want activation put .service
// files into services_dir() before they ask for a name.
class DbusDaemon {
public:
    enum class Role { Session, System };

    DbusDaemon(const std::filesystem::path& dir, Role role);

    const std::string& address() const { return address_; }
    const std::filesystem::path& services_dir() const { return services_dir_; }
    // DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS, by role.
    Environment environment() const;

    bool name_has_owner(const std::string& name) const;
    // Starts the accessibility launcher through this bus, waits until the AT-SPI
    // registry owns its name on the accessibility bus, and returns that bus's address.
    std::string start_accessibility_bus() const;
    // Sets variables for the services the bus starts from now on.
    void update_activation_environment(const Environment& env) const;
    bool wait_for_name(const std::string& name, std::chrono::milliseconds timeout = 10s) const;

private:
    Role role_;
    std::filesystem::path services_dir_;
    std::string address_;
    ChildProcess daemon_;
};

} // namespace ov::test
