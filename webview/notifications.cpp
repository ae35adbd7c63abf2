#include "webview/notifications.hpp"

#include "core/base/owned.hpp"

#include <filesystem>
#include <system_error>

namespace ov::webview {

namespace {

std::string executable_name()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(g_get_prgname() ? g_get_prgname() : "") : exe.filename().string();
}

} // namespace

std::expected<void, std::string> send_notification(const std::string& title, const std::string& body)
{
    GError* error = nullptr;
    Owned<GDBusConnection, g_object_unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return std::unexpected(std::string("no session bus"));
    }
    return send_notification(bus.get(), title, body);
}

std::expected<void, std::string> send_notification(GDBusConnection* bus, const std::string& title,
                                                   const std::string& body)
{
    const std::string app = executable_name();
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(), title.c_str(), body.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply) {
        std::string text = error ? error->message : "no answer";
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    return {};
}

} // namespace ov::webview
