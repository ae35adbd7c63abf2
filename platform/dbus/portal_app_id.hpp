#pragma once

// The application's identity towards the desktop portals. Unsandboxed, the
// portal learns who is asking only when the process registers its identifier
// on the connection it will use; the portal resolves that identifier through a
// desktop entry of the same name, kept here as a hidden entry.

#include "core/env/environment.hpp"

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::dbus {

inline constexpr std::string_view kPortalAppId = "com.orvane.app";

// What registration reads of the process and the machine; tests replace it.
struct AppIdSurroundings {
    ov::env::EnvLookup env = ov::env::process_environment();
    // The running executable; none: read from /proc/self/exe.
    std::optional<std::filesystem::path> executable{};
    // The signs of a Flatpak and of a Snap sandbox.
    std::filesystem::path flatpak_info = "/.flatpak-info";
    std::filesystem::path cgroup = "/proc/self/cgroup";
};

// The hidden entry's folder: "applications" in XDG_DATA_HOME, else in
// ~/.local/share; none without either.
std::optional<std::filesystem::path> desktop_entry_folder(const ov::env::EnvLookup& env);

// The six lines of the hidden entry for the executable text `exec`
// (quoted as one argument of the Exec key: nothing in the path can add an
// argument, a field code or a line).
std::string desktop_entry_text(std::string_view exec);

// Writes the hidden entry and calls Register on the portal's host registry over
// `bus`, or over the shared session connection when `bus` is null; retries for
// about six seconds while the portal has not found the entry yet. A success on
// the shared connection is remembered for the process and later calls without
// a connection return at once. Blocks; the failure is the D-Bus client's text.
std::expected<void, std::string> register_portal_app_id(GDBusConnection* bus,
                                                        const AppIdSurroundings& surroundings = {});

} // namespace ov::platform::dbus
