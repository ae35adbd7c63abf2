#pragma once

// The process's one session-bus connection, made on first use and kept. Every
// method call on it waits at most `kSessionBusCallTimeout` for its reply, so a
// desktop service that hangs costs a caller under a second, never D-Bus's 25 s.

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace ov::platform::dbus {

inline constexpr auto kSessionBusCallTimeout = std::chrono::milliseconds(900);

using SessionBus = std::shared_ptr<GDBusConnection>;

// The shared connection, or none when no session bus can be reached (not
// logged; the next call tries again). Losing the bus leaves the process
// running and fails the calls; a closed connection is replaced.
SessionBus get_session_bus();

// One method call on `bus` with the connection's time-out (or `timeout`; -1 is
// the D-Bus client's own); the reply, or the client's description of the failure.
std::expected<Owned<GVariant, g_variant_unref>, std::string>
call_session_bus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply_type,
                 std::chrono::milliseconds timeout = kSessionBusCallTimeout);

} // namespace ov::platform::dbus
