#include "platform/atspi/client.hpp"

#include "core/base/owned.hpp"

namespace ov::platform::atspi {
namespace {

using Variant = Owned<GVariant, g_variant_unref>;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";

// One call; the reply only when it has the signature asked for.
Variant call(const AtspiLink& link, const std::string& destination, const std::string& path, const char* interface,
             const char* member, GVariant* arguments, const char* reply_type)
{
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(link.connection, destination.c_str(), path.c_str(), interface, member,
                                              arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                              static_cast<int>(link.timeout.count()), link.cancellable, &error));
    g_clear_error(&error);
    return reply;
}

// The value inside a property's variant.
Variant property(const AtspiLink& link, const std::string& bus_name, const std::string& path,
                 const char* interface, const char* name)
{
    Variant reply = call(link, bus_name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", interface, name), "(v)");
    if (!reply)
        return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return Variant(value);
}

std::optional<std::int32_t> int_property(const AtspiLink& link, const std::string& bus_name,
                                         const std::string& path, const char* name)
{
    Variant value = property(link, bus_name, path, kText, name);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT32))
        return std::nullopt;
    return g_variant_get_int32(value.get());
}

std::optional<std::int32_t> int_reply(const AtspiLink& link, const std::string& bus_name, const std::string& path,
                                      const char* member)
{
    Variant reply = call(link, bus_name, path, kText, member, nullptr, "(i)");
    if (!reply)
        return std::nullopt;
    gint32 value = 0;
    g_variant_get(reply.get(), "(i)", &value);
    return value;
}

std::vector<AccessibleRef> references(GVariant* list)
{
    std::vector<AccessibleRef> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &name, &path))
        out.push_back({name, path});
    return out;
}

} // namespace

std::optional<std::string> same_app_path(const std::string& bus_name, const AccessibleRef& reference)
{
    if (reference.bus_name != bus_name || reference.path == kNullObjectPath)
        return std::nullopt;
    return reference.path;
}

AtspiBusClient::AtspiBusClient(AtspiConnection connection, std::chrono::milliseconds call_timeout, std::stop_token stop)
    : connection_(std::move(connection)),
      call_timeout_(call_timeout),
      cancellable_(g_cancellable_new())
{
    if (stop.stop_possible())
        on_stop_.emplace(std::move(stop), [cancellable = cancellable_.get()] { g_cancellable_cancel(cancellable); });
}

std::optional<std::vector<AccessibleRef>> AtspiBusClient::atspi_get_root()
{
    Variant reply = call(link(), "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", kAccessible,
                         "GetChildren", nullptr, "(a(so))");
    if (!reply)
        return std::nullopt;
    Variant list(g_variant_get_child_value(reply.get(), 0));
    return references(list.get());
}

std::optional<std::uint32_t> AtspiBusClient::atspi_get_bus_name_pid(const std::string& bus_name)
{
    Variant reply = call(link(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
}

std::optional<std::vector<std::string>> AtspiBusClient::atspi_get_children(const std::string& bus_name,
                                                                           const std::string& path)
{
    Variant reply = call(link(), bus_name, path, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply)
        return std::nullopt;
    Variant list(g_variant_get_child_value(reply.get(), 0));
    std::vector<std::string> children;
    for (const AccessibleRef& child : references(list.get()))
        if (auto child_path = same_app_path(bus_name, child))
            children.push_back(std::move(*child_path));
    return children;
}

bool AtspiBusClient::atspi_get_state(const std::string& bus_name, const std::string& path, std::uint32_t state)
{
    Variant reply = call(link(), bus_name, path, kAccessible, "GetState", nullptr, "(au)");
    if (!reply)
        return false;
    Variant words(g_variant_get_child_value(reply.get(), 0));
    gsize count = 0;
    const auto* set = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    const std::size_t word = state / 32;
    if (word >= count)
        return false;
    return (set[word] >> (state % 32)) & 1u;
}

std::optional<std::uint32_t> AtspiBusClient::atspi_get_role(const std::string& bus_name, const std::string& path)
{
    Variant reply = call(link(), bus_name, path, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply)
        return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
}

std::optional<std::string> AtspiBusClient::atspi_get_parent(const std::string& bus_name, const std::string& path)
{
    Variant value = property(link(), bus_name, path, kAccessible, "Parent");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(so)")))
        return std::nullopt;
    const gchar* name = nullptr;
    const gchar* parent = nullptr;
    g_variant_get(value.get(), "(&s&o)", &name, &parent);
    return same_app_path(bus_name, {name, parent});
}

bool AtspiBusClient::atspi_get_interfaces(const std::string& bus_name, const std::string& path)
{
    Variant reply = call(link(), bus_name, path, kAccessible, "GetInterfaces", nullptr, "(as)");
    if (!reply)
        return false;
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool has_text = false;
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
        has_text = has_text || std::string_view(name) == kText;
    g_variant_iter_free(names);
    return has_text;
}

std::optional<std::int32_t> AtspiBusClient::atspi_get_character_count(const std::string& bus_name,
                                                                      const std::string& path)
{
    return int_property(link(), bus_name, path, "CharacterCount");
}

std::optional<std::string> AtspiBusClient::atspi_get_text(const std::string& bus_name, const std::string& path,
                                                          std::int32_t start, std::int32_t end)
{
    Variant reply = call(link(), bus_name, path, kText, "GetText", g_variant_new("(ii)", start, end), "(s)");
    if (!reply)
        return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
}

std::optional<std::int32_t> AtspiBusClient::atspi_get_caret_offset(const std::string& bus_name, const std::string& path)
{
    return int_property(link(), bus_name, path, "CaretOffset");
}

std::optional<std::int32_t> AtspiBusClient::atspi_get_n_selections(const std::string& bus_name, const std::string& path)
{
    return int_reply(link(), bus_name, path, "GetNSelections");
}

std::optional<std::pair<std::int32_t, std::int32_t>>
AtspiBusClient::atspi_get_selection(const std::string& bus_name, const std::string& path, std::int32_t selection)
{
    Variant reply =
        call(link(), bus_name, path, kText, "GetSelection", g_variant_new("(i)", selection), "(ii)");
    if (!reply)
        return std::nullopt;
    gint32 start = 0;
    gint32 end = 0;
    g_variant_get(reply.get(), "(ii)", &start, &end);
    return std::pair{start, end};
}

} // namespace ov::platform::atspi
