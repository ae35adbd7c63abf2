#include "platform/dbus/session_bus.hpp"

#include <mutex>

namespace ov::platform::dbus {

SessionBus get_session_bus()
{
    static std::mutex mutex;
    static SessionBus cached;
    std::lock_guard lock(mutex);
    if (cached && !g_dbus_connection_is_closed(cached.get()))
        return cached;
    cached.reset();
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus)
        return cached;
    // GLib's shared connection ends the process when the bus goes away; we
    // would rather see our calls fail.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    cached = SessionBus(bus, g_object_unref);
    return cached;
}

std::expected<Owned<GVariant, g_variant_unref>, std::string>
call_session_bus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply_type,
                 std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    Owned<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error));
    if (!reply) {
        std::string text = error ? error->message : "no answer";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    return reply;
}

} // namespace ov::platform::dbus
