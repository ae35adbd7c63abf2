/*
 * Asks the running GNOME Shell for its version through a D-Bus property call and extracts the
 * major number from such a text.
 */
#include "platform/dbus/gnome_shell_version.hpp"

#include "core/base/owned.hpp"
#include "platform/dbus/session_bus.hpp"

#include <charconv>

namespace ov::platform::dbus {

std::optional<std::string> running_gnome_shell_version(GDBusConnection* bus)
{
    if (!bus)
        return std::nullopt;
    const auto reply =
        dbus::call_session_bus(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::nullopt;
    // Properties.Get wraps its value in a variant, so the string has to be unboxed from the tuple
    // first; g_variant_get hands over a reference that Owned releases.
    GVariant* boxed = nullptr;
    g_variant_get(reply->get(), "(v)", &boxed);
    Owned<GVariant, g_variant_unref> value(boxed);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return std::string(g_variant_get_string(value.get(), nullptr));
}

std::optional<int> major_version(std::string_view version)
{
    int major = 0;
    // Parsing stops at the first character that is not a digit, so "47.2" gives 47. Text without a
    // leading number, or a number too large for int, gives none.
    const auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), major);
    if (ec != std::errc{} || end == version.data())
        return std::nullopt;
    return major;
}

} // namespace ov::platform::dbus
