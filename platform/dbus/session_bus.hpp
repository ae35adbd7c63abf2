#pragma once

// The one place that connects to a message bus. The process's one shared
// session-bus connection is made on first use and kept; every method call on it
// waits at most `kSessionBusCallTimeout` for its reply, so a desktop service
// that hangs costs a caller under a second, never D-Bus's 25 s. A private
// connection is for a caller that needs one of its own: its own main context or
// thread for objects and signals, a bus other than the session's, or a
// conversation that leaves nothing behind.

#include "core/base/owned.hpp"
#include "core/env/environment.hpp"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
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

// A failed connection: GLib's error domain and code, and its message for the log.
struct BusError {
    GQuark domain = 0;
    int code = 0;
    std::string message;

    bool is(GQuark error_domain, int error_code) const { return domain == error_domain && code == error_code; }
};

// Closes the connection (not merely drops it) when its owner lets go, so
// nothing of ours lingers on the bus.
struct ConnectionCloser {
    void operator()(GDBusConnection* connection) const;
};
using PrivateConnection = std::unique_ptr<GDBusConnection, ConnectionCloser>;

// How a private connection finds the session bus when it is given no address.
enum class SessionLookup : std::uint8_t {
    // DBUS_SESSION_BUS_ADDRESS, else GLib's own search, the one the shared
    // connection makes (which may start a bus of its own).
    Glib,
    // DBUS_SESSION_BUS_ADDRESS, else the bus socket in XDG_RUNTIME_DIR; never
    // starts a bus.
    NoLaunch,
};

// Where a private connection goes: the bus at `address`, else the session bus
// found by `lookup` in `env`.
struct BusTarget {
    std::string address{};
    SessionLookup lookup = SessionLookup::Glib;
    ov::env::EnvLookup env = ov::env::process_environment();
};

// A connection of its own to the target bus, authenticated and registered on
// it; losing the bus never ends the process. Blocking; the cancellable stops
// the attempt.
std::expected<PrivateConnection, BusError> open_private_connection(const BusTarget& target = {},
                                                                   GCancellable* cancellable = nullptr);

} // namespace ov::platform::dbus
