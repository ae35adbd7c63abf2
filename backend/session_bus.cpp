#include "backend/session_bus.hpp"

#include "core/base/owned.hpp"

namespace ov::backend {

PrivateConnection open_private_session_bus(const std::string& address, GCancellable* cancellable, GError** error)
{
    Owned<gchar, g_free> found;
    if (address.empty())
        found.reset(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable, error));
    const char* target = address.empty() ? found.get() : address.c_str();
    if (!target)
        return nullptr;
    return PrivateConnection(g_dbus_connection_new_for_address_sync(
        target,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, error));
}

} // namespace ov::backend
