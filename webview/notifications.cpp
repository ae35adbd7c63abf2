#include "webview/notifications.hpp"

#include "core/base/owned.hpp"
#include "core/text/utf8.hpp"
#include "webview/session_bus.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace ov::webview {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

std::string executable_name()
{
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : notification_application_name(exe);
}

// Whether the server reads markup in the body; none when it did not say.
std::optional<bool> read_body_markup(GDBusConnection* bus)
{
    auto reply = call_session_bus(bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply)
        return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(reply->get(), "(as)", &iter);
    bool markup = false;
    const char* capability = nullptr;
    while (g_variant_iter_next(iter, "&s", &capability))
        markup = markup || std::string_view(capability) == "body-markup";
    g_variant_iter_free(iter);
    return markup;
}

// Servers that take markup in the body would read "<b>" or "&amp;" from a page or a
// service as formatting; for those the body is escaped so it shows as written.
// The server's answer is kept on the connection; a question it left unanswered
// (a time-out, a server not started yet) is asked again with the next notification,
// and meanwhile the body is escaped, as for a server that reads markup.
bool server_reads_body_markup(GDBusConnection* bus)
{
    static std::mutex mutex;
    static constexpr const char* kKey = "ov-notifications-body-markup";
    std::lock_guard lock(mutex);
    if (const auto known = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(bus), kKey)))
        return known == 2;
    const auto markup = read_body_markup(bus);
    if (!markup)
        return true;
    g_object_set_data(G_OBJECT(bus), kKey, GINT_TO_POINTER(*markup ? 2 : 1));
    return *markup;
}

} // namespace

std::string notification_application_name(const std::filesystem::path& executable)
{
    std::string name = executable.filename().string();
    return ov::text::is_valid_utf8(name) ? name : std::string();
}

std::expected<void, std::string> send_notification(const std::string& title, const std::string& body)
{
    const SessionBus bus = get_session_bus();
    if (!bus)
        return std::unexpected(std::string("no session bus"));
    return send_notification(bus.get(), title, body);
}

std::expected<void, std::string> send_notification(GDBusConnection* bus, const std::string& title,
                                                   const std::string& body)
{
    const std::string app = executable_name();
    // A text that is not UTF-8 cannot go into a D-Bus string; its bad bytes show as U+FFFD.
    const std::string shown_title = ov::text::to_valid_utf8(title);
    std::string shown_body = ov::text::to_valid_utf8(body);
    if (server_reads_body_markup(bus)) {
        Owned<gchar, g_free> escaped(g_markup_escape_text(shown_body.c_str(), -1));
        shown_body = escaped.get();
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    auto reply = call_session_bus(bus, kService, kPath, kService, "Notify",
                                  g_variant_new("(susssasa{sv}i)", app.c_str(), 0u, app.c_str(), shown_title.c_str(),
                                                shown_body.c_str(), &actions, &hints, -1),
                                  G_VARIANT_TYPE("(u)"));
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return {};
}

} // namespace ov::webview
