/*
 * Asks systemd-localed for all its properties in one blocking D-Bus call and turns the X11 ones
 * into a KeyboardLayout. A failure at any step, or a missing layout name, gives nothing, while
 * model, variant and options may each be absent.
 */
#include "platform/layout/localed.hpp"

#include "core/base/owned.hpp"
#include "platform/dbus/session_bus.hpp"

#include <gio/gio.h>

#include <string>

namespace ov::platform::layout {
namespace {

std::optional<std::string> read_localed_property(GVariant* properties, const char* name)
{
    Owned<GVariant, g_variant_unref> value(g_variant_lookup_value(properties, name, nullptr));
    // Unwraps values boxed in further variants. The inner value comes with its own reference and
    // is fetched before reset lets go of the outer one.
    while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
        value.reset(g_variant_get_variant(value.get()));
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return clean_layout_value(g_variant_get_string(value.get(), nullptr));
}

} // namespace

std::optional<KeyboardLayout> read_localed_layout(const ov::env::EnvLookup& env)
{
    const std::string address = env("DBUS_SYSTEM_BUS_ADDRESS").value_or(kDefaultSystemBus);
    if (!g_dbus_is_supported_address(address.c_str(), nullptr))
        return std::nullopt;
    // The system bus: a connection for this one question, closed right after it.
    auto connection = ov::platform::dbus::open_private_connection({.address = address});
    if (!connection)
        return std::nullopt;
    // Null on an error, on a reply of another type, or once kLocaledCallTimeout has passed.
    Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        connection->get(), "org.freedesktop.locale1", "/org/freedesktop/locale1", "org.freedesktop.DBus.Properties",
        "GetAll", g_variant_new("(s)", "org.freedesktop.locale1"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(kLocaledCallTimeout.count()), nullptr, nullptr));
    // The reply holds its own data, so the connection can go before it is read.
    connection->reset();
    if (!reply)
        return std::nullopt;
    Owned<GVariant, g_variant_unref> properties(g_variant_get_child_value(reply.get(), 0));
    auto layout = read_localed_property(properties.get(), "X11Layout");
    if (!layout)
        return std::nullopt;
    // No active index is set, so `active_known` stays false and a list such as "us,de" leaves the
    // active layout open.
    return KeyboardLayout{.model = read_localed_property(properties.get(), "X11Model"),
                          .layout = std::move(*layout),
                          .variant = read_localed_property(properties.get(), "X11Variant"),
                          .options = read_localed_property(properties.get(), "X11Options")};
}

} // namespace ov::platform::layout
