#include "support/fake_bus_service.hpp"

#include <stdexcept>
#include <vector>

namespace ov::test {

FakeBusService::FakeBusService(FakeBusServiceOptions options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)), context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE))
{
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_; });
}

FakeBusService::~FakeBusService()
{
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeBusService::serve()
{
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus =
        options_.bus_address.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
            : g_dbus_connection_new_for_address_sync(options_.bus_address.c_str(),
                                                     GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                     nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(options_.introspection.c_str(), nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
            auto reply = static_cast<FakeBusService*>(self)->handler_(method, parameters);
            if (reply)
                g_dbus_method_invocation_return_value(invocation, *reply);
            else
                g_dbus_method_invocation_return_dbus_error(invocation, reply.error().c_str(), "scripted failure");
        },
        [](GDBusConnection*, const char*, const char*, const char* interface, const char* property, GError** error,
           gpointer self) -> GVariant* {
            auto* service = static_cast<FakeBusService*>(self);
            GVariant* value = service->options_.property ? service->options_.property(interface, property) : nullptr;
            if (!value)
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
            return value;
        },
        nullptr,
        {}};
    std::vector<guint> objects;
    guint name = 0;
    if (bus && info) {
        for (GDBusInterfaceInfo** interface = info->interfaces; *interface; ++interface)
            objects.push_back(g_dbus_connection_register_object(bus, options_.object_path.c_str(), *interface, &vtable,
                                                                this, nullptr, nullptr));
        name = g_bus_own_name_on_connection(
            bus, options_.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer self) {
                auto* service = static_cast<FakeBusService*>(self);
                std::lock_guard lock(service->mutex_);
                service->owned_ = true;
                service->ready_.notify_all();
            },
            [](GDBusConnection*, const char*, gpointer self) {
                // Not ours after all: the constructor must not wait for ever.
                auto* service = static_cast<FakeBusService*>(self);
                std::lock_guard lock(service->mutex_);
                service->owned_ = true;
                service->ready_.notify_all();
            },
            this, nullptr);
    } else {
        // Nothing to serve: let the constructor return, calls will find no owner.
        std::lock_guard lock(mutex_);
        owned_ = true;
        ready_.notify_all();
    }
    g_main_loop_run(loop_);
    if (name)
        g_bus_unown_name(name);
    for (const guint object : objects)
        if (object)
            g_dbus_connection_unregister_object(bus, object);
    if (info)
        g_dbus_node_info_unref(info);
    if (bus)
        g_object_unref(bus);
    g_main_context_pop_thread_default(context_);
}

} // namespace ov::test
