/*
 * Finds out whether keys can be sent through the desktop portal: whether a token file from an
 * earlier grant exists, and whether the portal offers both keyboard control and global shortcuts.
 * The portal is asked by blocking property reads, in which an error counts as not offered.
 */
#include "platform/wayland/keyboard_grant.hpp"

#include "core/base/owned.hpp"
#include "platform/dbus/portal_request.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace ov::platform::wayland {

namespace {

using dbus::kPortalName;
using dbus::kPortalPath;

// One property of the portal object, when it is an unsigned 32-bit value.
std::optional<std::uint32_t> read_u32(GDBusConnection* bus, const char* interface, const char* property,
                                      std::chrono::milliseconds timeout)
{
    GError* error = nullptr;
    Owned<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error));
    g_clear_error(&error);
    if (!reply)
        return std::nullopt;
    GVariant* boxed = nullptr;
    // The reply wraps the value in a variant; unpacking it hands over a new reference, which
    // `value` releases.
    g_variant_get(reply.get(), "(v)", &boxed);
    Owned<GVariant, g_variant_unref> value(boxed);
    // Checked first because g_variant_get_uint32 must be given a value of exactly this type.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(value.get());
}

} // namespace

bool has_keyboard_control_grant(const std::optional<std::filesystem::path>& token_file)
{
    struct stat info {};
    // The file's presence is enough; its content is not read.
    return token_file && ::stat(token_file->c_str(), &info) == 0;
}

bool probe_remote_desktop_portal(GDBusConnection* bus, std::chrono::milliseconds timeout)
{
    if (!bus)
        return false;
    const auto devices = read_u32(bus, "org.freedesktop.portal.RemoteDesktop", "AvailableDeviceTypes", timeout);
    if (!devices)
        return false;
    const auto version = read_u32(bus, "org.freedesktop.portal.GlobalShortcuts", "version", timeout);
    // The device types are a bit set, so a keyboard offered together with other devices passes. Of
    // the version it matters only that it could be read.
    return version && (*devices & kKeyboardDevice) != 0;
}

} // namespace ov::platform::wayland
