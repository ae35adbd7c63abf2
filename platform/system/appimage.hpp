#pragma once

// Run from an AppImage, the image's own runtime process keeps it mounted for
// as long as the program runs. Moving that mount server into a systemd scope
// of its own keeps it out of the way of whatever manages the program's unit.

#include "core/env/environment.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::system {

// The AppImage this program runs from: APPIMAGE, taken only when it is an
// absolute path, APPDIR is set and `executable` (the running program) lies
// inside APPDIR. A program started from another AppImage, such as a terminal
// packaged as one, inherits that image's variables and is not run from it.
std::optional<std::filesystem::path> running_appimage(const ov::env::EnvLookup& env,
                                                      const std::filesystem::path& executable = "/proc/self/exe");

// The processes under `proc` whose executable is the file `appimage`, in listing order.
std::vector<std::uint32_t> find_mount_server_pids(const std::filesystem::path& appimage,
                                                  const std::filesystem::path& proc = "/proc");

// "app-orvane-mount-<pid>.scope".
std::string mount_scope_unit_name(std::uint32_t own_pid);

// Finds the mount server of the AppImage named by APPIMAGE and asks the
// systemd user manager on `bus` to put it into its own scope; one log line
// tells how that went. Nothing happens outside an AppImage.
void appimage_own_scope(const ov::env::EnvLookup& env, GDBusConnection* bus,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(900));

} // namespace ov::platform::system
