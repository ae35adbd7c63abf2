#pragma once

// The system's keyboard settings as systemd-localed keeps them, read over a
// private connection to the system bus.

#include "core/env/environment.hpp"
#include "platform/layout/keyboard_layout.hpp"

#include <chrono>
#include <optional>

namespace ov::platform::layout {

inline constexpr auto kLocaledCallTimeout = std::chrono::milliseconds(1200);
inline constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// DBUS_SYSTEM_BUS_ADDRESS, else the standard socket; an address that does not parse asks nobody.
std::optional<KeyboardLayout> read_localed_layout(const ov::env::EnvLookup& env);

} // namespace ov::platform::layout
