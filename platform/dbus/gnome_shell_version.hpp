#pragma once

// The version of the GNOME Shell running in this session, as the shell itself
// reports it on the session bus. Extensions are written for one of two module
// formats depending on it.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::dbus {

// "ShellVersion" of org.gnome.Shell on `bus` ("44.9", "47.2" …); none without
// a bus, when no shell answers within 900 ms, or when the reply is not a text.
// Blocking.
std::optional<std::string> running_gnome_shell_version(GDBusConnection* bus);

// The leading number of a version text ("44.9" → 44); none when it has none.
std::optional<int> major_version(std::string_view version);

} // namespace ov::platform::dbus
