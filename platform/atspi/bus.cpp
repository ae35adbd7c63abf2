#include "platform/atspi/bus.hpp"

#include "core/base/owned.hpp"

namespace ov::platform::atspi {
namespace {

using Variant = Owned<GVariant, g_variant_unref>;

constexpr int kCallTimeoutMs = static_cast<int>(kAtspiCallTimeout.count());

std::optional<std::string> launcher_address(const AtspiBusSources& sources)
{
    const dbus::SessionBus session = sources.session_bus();
    if (!session)
        return std::nullopt;
    auto reply = dbus::call_session_bus(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                        nullptr, G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply->get(), "(&s)", &address);
    if (!address || !*address)
        return std::nullopt;
    return std::string(address);
}

bool registry_answers(GDBusConnection* connection)
{
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        connection, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible",
        "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
    g_clear_error(&error);
    return reply != nullptr;
}

} // namespace

void enable_atspi(GDBusConnection* session_bus)
{
    if (!session_bus)
        return;
    // Written every time: reading it first would only cost another call. Sent
    // with no reply expected, so nothing waits on the launcher or holds a thread
    // for it; the bus keeps the request ahead of later ones from this connection.
    g_dbus_connection_call(session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void enable_atspi()
{
    const dbus::SessionBus session = dbus::get_session_bus();
    enable_atspi(session.get());
}

AtspiConnection open_atspi_connection(const AtspiBusSources& sources)
{
    // An address named in the environment is used alone, even when it fails.
    std::optional<std::string> address = ov::env::non_empty(sources.env, "AT_SPI_BUS_ADDRESS");
    if (!address)
        address = launcher_address(sources);
    if (!address)
        return nullptr;
    auto connection = dbus::open_private_connection({.address = *address});
    if (!connection || !registry_answers(connection->get()))
        return nullptr; // a connection that was made is closed on the way out
    // Kept for the process and shared with every text field's accessor.
    return AtspiConnection(connection->release(), g_object_unref);
}

AtspiConnection AtspiBusSlot::connect()
{
    std::lock_guard lock(mutex_);
    if (!tried_) {
        connection_ = open_atspi_connection(sources_);
        tried_ = true;
    }
    return connection_;
}

AtspiConnection connect_atspi_bus()
{
    static AtspiBusSlot slot;
    return slot.connect();
}

} // namespace ov::platform::atspi
