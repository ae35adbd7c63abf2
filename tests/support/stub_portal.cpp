#include "support/stub_portal.hpp"

#include <algorithm>

namespace ov::test {

namespace {

constexpr const char* kPortalXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keysym" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>)";

constexpr const char* kSessionXml = R"(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)";

std::string escaped(std::string sender)
{
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return sender;
}

// An option's value as text; none when the key is missing.
std::optional<std::string> option_value(GVariant* options, const char* key)
{
    GVariant* value = g_variant_lookup_value(options, key, nullptr);
    if (!value)
        return std::nullopt;
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        text = g_variant_get_string(value, nullptr);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
        text = std::to_string(g_variant_get_uint32(value));
    } else {
        gchar* printed = g_variant_print(value, TRUE);
        text = printed;
        g_free(printed);
    }
    g_variant_unref(value);
    return text;
}

std::string option_text(GVariant* options, const char* key)
{
    return option_value(options, key).value_or("");
}

} // namespace

StubPortal::StubPortal(const std::string& bus_address, StubPortalScript script) : script_(std::move(script))
{
    const auto device_types = script_.device_types;
    const bool shortcuts = script_.global_shortcuts;
    service_.emplace(FakeBusServiceOptions{.bus_address = bus_address,
                                           .name = "org.freedesktop.portal.Desktop",
                                           .object_path = "/org/freedesktop/portal/desktop",
                                           .introspection = kPortalXml,
                                           .property = [device_types, shortcuts](const std::string& interface,
                                                                                 const std::string&) -> GVariant* {
                                               if (interface == "org.freedesktop.portal.RemoteDesktop")
                                                   return g_variant_new_uint32(device_types);
                                               return shortcuts ? g_variant_new_uint32(1) : nullptr;
                                           }},
                     [this](const BusCall& call) { return answer(call); });
}

std::string StubPortal::request_path(const std::string& sender, const std::string& token)
{
    return "/org/freedesktop/portal/desktop/request/" + escaped(sender) + "/" + token;
}

void StubPortal::respond(const std::string& to, const std::string& path, std::uint32_t code, GVariant* results)
{
    GVariant* parameters = g_variant_ref_sink(g_variant_new("(u@a{sv})", code, results));
    service_->post([this, to, path, parameters] {
        service_->emit_signal(to, path, "org.freedesktop.portal.Request", "Response", parameters);
        g_variant_unref(parameters);
    });
}

std::expected<GVariant*, BusError> StubPortal::answer(const BusCall& call)
{
    StubPortalCall seen{.method = call.method, .sender = call.sender, .object_path = call.object_path};
    GVariant* options = nullptr;
    GVariantDict results;
    g_variant_dict_init(&results, nullptr);
    std::optional<std::uint32_t> response;
    if (call.method == "CreateSession") {
        g_variant_get(call.parameters, "(@a{sv})", &options);
        seen.handle_token = option_text(options, "handle_token");
        const std::string session = "/org/freedesktop/portal/desktop/session/" + escaped(call.sender) + "/" +
                                    option_text(options, "session_handle_token");
        service_->add_object(session, kSessionXml);
        g_variant_dict_insert(&results, "session_handle", "s", session.c_str());
        if (script_.answer_create)
            response = script_.create_response;
    } else if (call.method == "SelectDevices") {
        const char* session = nullptr;
        g_variant_get(call.parameters, "(&o@a{sv})", &session, &options);
        seen.session = session;
        seen.handle_token = option_text(options, "handle_token");
        for (const char* key : {"types", "restore_token", "persist_mode"})
            if (auto value = option_value(options, key))
                seen.options[key] = std::move(*value);
        response = script_.select_response;
    } else if (call.method == "Start") {
        const char* session = nullptr;
        const char* parent = nullptr;
        g_variant_get(call.parameters, "(&o&s@a{sv})", &session, &parent, &options);
        seen.session = session;
        seen.handle_token = option_text(options, "handle_token");
        if (script_.restore_token)
            g_variant_dict_insert(&results, "restore_token", "s", script_.restore_token->c_str());
        g_variant_dict_insert(&results, "devices", "u", 1u);
        if (script_.answer_start)
            response = script_.start_response;
    } else if (call.method == "NotifyKeyboardKeycode" || call.method == "NotifyKeyboardKeysym") {
        const char* session = nullptr;
        g_variant_get(call.parameters, "(&o@a{sv}iu)", &session, &options, &seen.keycode, &seen.state);
        seen.session = session;
        if (script_.on_key)
            script_.on_key(call.method, seen.keycode, seen.state);
    } else if (call.method == "Close") {
        seen.session = call.object_path;
    }
    GVariant* dict = g_variant_dict_end(&results);
    std::string request;
    if (!seen.handle_token.empty())
        request = request_path(call.sender, seen.handle_token);
    if (response && !request.empty())
        respond(call.sender, request, *response, dict);
    else
        g_variant_unref(g_variant_ref_sink(dict));
    if (options)
        g_variant_unref(options);
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(seen));
    }
    changed_.notify_all();
    if (!request.empty())
        return g_variant_new("(o)", request.c_str());
    return nullptr;
}

std::vector<StubPortalCall> StubPortal::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<StubPortalCall> StubPortal::calls_of(const std::string& method) const
{
    std::vector<StubPortalCall> found;
    for (auto& call : calls())
        if (call.method == method)
            found.push_back(std::move(call));
    return found;
}

bool StubPortal::wait_for_call(const std::string& method, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return std::ranges::any_of(calls_, [&](const auto& call) { return call.method == method; });
    });
}

} // namespace ov::test
