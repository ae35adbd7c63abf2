#include "backend/session_bus.hpp"

#include "core/base/owned.hpp"
#include "core/env/environment.hpp"

#include <filesystem>
#include <optional>

namespace ov::backend {

namespace {

// Deliberately not GLib's own lookup, which may autolaunch a bus of its own.
std::optional<std::string> session_bus_address()
{
    const auto env = ov::env::process_environment();
    if (auto address = ov::env::non_empty(env, "DBUS_SESSION_BUS_ADDRESS"))
        return address;
    auto runtime_dir = ov::env::non_empty(env, "XDG_RUNTIME_DIR");
    if (!runtime_dir)
        return std::nullopt;
    const std::filesystem::path socket = std::filesystem::path(*runtime_dir) / "bus";
    std::error_code ec;
    if (!std::filesystem::is_socket(socket, ec))
        return std::nullopt;
    Owned<gchar, g_free> escaped(g_dbus_address_escape_value(socket.c_str()));
    return std::string("unix:path=") + escaped.get();
}

} // namespace

PrivateConnection open_private_session_bus(const std::string& address, GCancellable* cancellable, GError** error)
{
    const auto target = address.empty() ? session_bus_address() : std::optional(address);
    if (!target) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no session bus");
        return nullptr;
    }
    return PrivateConnection(g_dbus_connection_new_for_address_sync(
        target->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, error));
}

} // namespace ov::backend
