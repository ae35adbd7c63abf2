#include "stub_portal.hpp"

#include <fmt/format.h>

#include <utility>

namespace ov::hotkey::portal::test {

namespace {

constexpr const char* kPortalXml = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

constexpr const char* kRegistryOnlyXml = R"xml(<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

constexpr const char* kSessionXml = R"xml(<node>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>)xml";

std::string sender_element(std::string sender)
{
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return sender;
}

std::string lookup_string(GVariant* options, const char* key)
{
    const char* value = "";
    g_variant_lookup(options, key, "&s", &value);
    return value;
}

} // namespace

StubPortal::StubPortal(const std::string& address, bool global_shortcuts)
    : service_({.bus_address = address,
                .name = "org.freedesktop.portal.Desktop",
                .object_path = "/org/freedesktop/portal/desktop",
                .introspection = global_shortcuts ? kPortalXml : kRegistryOnlyXml,
                .property = [](const std::string&, const std::string& property) -> GVariant* {
                    return property == "version" ? g_variant_new_uint32(1) : nullptr;
                }},
               [this](const ov::test::BusCall& call) { return answer(call); })
{
}

void StubPortal::answer_bind_with(std::uint32_t code)
{
    std::lock_guard lock(mutex_);
    bind_code_ = code;
}

void StubPortal::trigger_for(const std::string& id, std::string description)
{
    std::lock_guard lock(mutex_);
    triggers_[id] = std::move(description);
}

std::vector<std::string> StubPortal::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> StubPortal::create_options() const
{
    std::lock_guard lock(mutex_);
    return create_options_;
}

std::vector<BoundShortcut> StubPortal::bound() const
{
    std::lock_guard lock(mutex_);
    return bound_;
}

std::string StubPortal::parent_window() const
{
    std::lock_guard lock(mutex_);
    return parent_window_;
}

std::string StubPortal::last_session() const
{
    std::lock_guard lock(mutex_);
    return last_session_;
}

void StubPortal::emit(const char* signal, const std::string& session, const std::string& shortcut)
{
    service_.emit_signal("", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts", signal,
                         g_variant_new("(ost@a{sv})", session.c_str(), shortcut.c_str(), guint64{1},
                                       g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
}

void StubPortal::respond(const std::string& destination, const std::string& request, std::uint32_t code,
                         GVariant* results)
{
    g_variant_ref_sink(results);
    service_.post([this, destination, request, code, results] {
        service_.emit_signal(destination, request, "org.freedesktop.portal.Request", "Response",
                             g_variant_new("(u@a{sv})", code, results));
        g_variant_unref(results);
    });
}

std::expected<GVariant*, ov::test::BusError> StubPortal::answer(const ov::test::BusCall& call)
{
    std::lock_guard lock(mutex_);
    if (call.method == "Register") {
        const char* id = nullptr;
        g_variant_get(call.parameters, "(&s@a{sv})", &id, nullptr);
        calls_.push_back(std::string("Register ") + id);
        return nullptr;
    }
    if (call.method == "Close") {
        calls_.push_back("Close " + call.object_path);
        return nullptr;
    }
    const auto request_of = [&](GVariant* options) {
        return fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_element(call.sender),
                           lookup_string(options, "handle_token"));
    };
    if (call.method == "CreateSession") {
        GVariant* options = g_variant_get_child_value(call.parameters, 0);
        create_options_.clear();
        GVariantIter iter;
        g_variant_iter_init(&iter, options);
        const char* key = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, nullptr))
            create_options_.emplace_back(key);
        const auto session =
            fmt::format("/org/freedesktop/portal/desktop/session/{}/{}_{}", sender_element(call.sender),
                        lookup_string(options, "session_handle_token"), ++sessions_);
        const auto request = request_of(options);
        g_variant_unref(options);
        service_.add_object(session, kSessionXml);
        calls_.push_back("CreateSession " + session);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
        respond(call.sender, request, 0, g_variant_builder_end(&results));
        return g_variant_new("(o)", request.c_str());
    }
    // BindShortcuts
    const char* session = nullptr;
    GVariant* shortcuts = nullptr;
    const char* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(call.parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
    calls_.push_back(std::string("BindShortcuts ") + session);
    last_session_ = session;
    parent_window_ = parent;
    bound_.clear();
    GVariantBuilder reply;
    g_variant_builder_init(&reply, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        BoundShortcut shortcut{id, lookup_string(properties, "description"), std::nullopt};
        const char* trigger = nullptr;
        if (g_variant_lookup(properties, "preferred_trigger", "&s", &trigger))
            shortcut.preferred_trigger = trigger;
        const auto scripted = triggers_.find(id);
        const std::string described =
            scripted != triggers_.end() ? scripted->second : shortcut.preferred_trigger.value_or("F12");
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&entry, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        g_variant_builder_add(&entry, "{sv}", "trigger_description", g_variant_new_string(described.c_str()));
        g_variant_builder_add(&reply, "(sa{sv})", id, &entry);
        bound_.push_back(std::move(shortcut));
        g_variant_unref(properties);
    }
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&reply));
    const auto request = request_of(options);
    g_variant_unref(shortcuts);
    g_variant_unref(options);
    respond(call.sender, request, std::exchange(bind_code_, 0), g_variant_builder_end(&results));
    return g_variant_new("(o)", request.c_str());
}

} // namespace ov::hotkey::portal::test
