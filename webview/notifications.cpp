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

// Servers that take markup in the body would read "<b>" or "&amp;" from a page or a
// service as formatting; for those the body is escaped so it shows as written.
bool server_reads_body_markup(GDBusConnection* bus)
{
    Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (!reply)
        return false;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    bool markup = false;
    const char* capability = nullptr;
    while (g_variant_iter_next(iter, "&s", &capability))
        markup = markup || std::string_view(capability) == "body-markup";
    g_variant_iter_free(iter);
    return markup;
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
    std::string shown_body = body;
    if (server_reads_body_markup(bus)) {
        Owned<gchar, g_free> escaped(g_markup_escape_text(body.c_str(), -1));
        shown_body = escaped.get();
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GError* error = nullptr;
    Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(), title.c_str(), shown_body.c_str(), &actions,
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
