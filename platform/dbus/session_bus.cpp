/*
 * Opens connections to a message bus and makes blocking calls on them. get_session_bus keeps one
 * shared connection behind a mutex and replaces it once it has closed, while
 * open_private_connection builds a separate one that its owner closes. A private connection first
 * settles on an address: the one given, then the environment's, then whichever search the lookup
 * mode allows. GLib errors are turned into BusError or plain text and freed before they leave.
 */
#include "platform/dbus/session_bus.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace ov::platform::dbus {
namespace {

constexpr const char* kNoSessionBus = "no session bus";

// Consumes the error. A null one still yields a usable BusError, with the general
// G_IO_ERROR_FAILED code.
BusError take_error(GError* error)
{
    if (!error)
        return BusError{G_IO_ERROR, G_IO_ERROR_FAILED, kNoSessionBus};
    BusError taken{error->domain, error->code, error->message};
    g_error_free(error);
    return taken;
}

// Deliberately not GLib's own search, which may start a bus of its own.
std::optional<std::string> runtime_dir_bus(const ov::env::EnvLookup& env)
{
    auto runtime_dir = ov::env::non_empty(env, "XDG_RUNTIME_DIR");
    if (!runtime_dir)
        return std::nullopt;
    const std::filesystem::path socket = std::filesystem::path(*runtime_dir) / "bus";
    std::error_code ec;
    // The error_code overload does not throw: a missing path or an unreadable folder counts as no
    // socket.
    if (!std::filesystem::is_socket(socket, ec))
        return std::nullopt;
    // Characters with a meaning in D-Bus addresses, such as a comma, must be escaped. With
    // XDG_RUNTIME_DIR at /run/user/1000 the result is "unix:path=/run/user/1000/bus".
    Owned<gchar, g_free> escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

std::expected<std::string, BusError> session_bus_address(SessionLookup lookup, const ov::env::EnvLookup& env)
{
    // A variable that is set but empty counts as unset, so the search goes on.
    if (auto named = ov::env::non_empty(env, "DBUS_SESSION_BUS_ADDRESS"))
        return *named;
    if (lookup == SessionLookup::NoLaunch) {
        if (auto found = runtime_dir_bus(env))
            return *found;
        return std::unexpected(BusError{G_IO_ERROR, G_IO_ERROR_NOT_FOUND, kNoSessionBus});
    }
    GError* error = nullptr;
    Owned<gchar, g_free> found(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!found)
        return std::unexpected(take_error(error));
    return std::string(found.get());
}

} // namespace

SessionBus get_session_bus()
{
    static std::mutex mutex;
    static SessionBus cached;
    // Held while connecting too, so simultaneous first callers wait and then share one connection.
    std::lock_guard lock(mutex);
    if (cached && !g_dbus_connection_is_closed(cached.get()))
        return cached;
    // The closed connection is let go before asking again: GLib's session connection is a
    // singleton that lives as long as references to it do.
    cached.reset();
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!bus)
        return cached;
    // GLib's shared connection ends the process when the bus goes away; we
    // would rather see our calls fail.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // g_bus_get_sync returned a reference of our own; the shared pointer gives it back through
    // g_object_unref.
    cached = SessionBus(bus, g_object_unref);
    return cached;
}

std::expected<Owned<GVariant, g_variant_unref>, std::string>
call_session_bus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply_type,
                 std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    // A floating `parameters` is consumed by the call. A reply that does not match `reply_type`
    // comes back as an error.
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

void ConnectionCloser::operator()(GDBusConnection* connection) const
{
    // Closed explicitly, because dropping our reference would leave the connection open while
    // anyone else holds one. Failure to close is ignored.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

std::expected<PrivateConnection, BusError> open_private_connection(const BusTarget& target, GCancellable* cancellable)
{
    // A given address wins, and `lookup` and `env` are then not consulted.
    std::string address = target.address;
    if (address.empty()) {
        auto found = session_bus_address(target.lookup, target.env);
        if (!found)
            return std::unexpected(std::move(found.error()));
        address = std::move(*found);
    }
    GError* error = nullptr;
    // The message-bus flag makes GLib register with the bus and obtain a unique name; without it
    // this would be a plain peer connection.
    PrivateConnection connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error));
    if (!connection)
        return std::unexpected(take_error(error));
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

} // namespace ov::platform::dbus
