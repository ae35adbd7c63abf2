#pragma once

// A private connection to the session bus for one short conversation, closed
// (not merely dropped) when its owner lets go, so nothing lingers on the bus.

#include <gio/gio.h>

#include <memory>
#include <string>

namespace ov::backend {

struct ConnectionCloser {
    void operator()(GDBusConnection* connection) const
    {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};
using PrivateConnection = std::unique_ptr<GDBusConnection, ConnectionCloser>;

// `address` empty: the session bus found the usual way (DBUS_SESSION_BUS_ADDRESS,
// else the bus socket of XDG_RUNTIME_DIR). Nothing when it cannot be reached.
PrivateConnection open_private_session_bus(const std::string& address, GCancellable* cancellable,
                                           GError** error = nullptr);

} // namespace ov::backend
