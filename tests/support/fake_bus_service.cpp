/*
 * Serves a made-up D-Bus service from a thread of its own, running a GMainContext that GDBus
 * delivers to. The constructor starts serve() and waits until the question of the name is settled;
 * calls then arrive in on_method_call, go through the handler and are answered there. Handlers
 * therefore run on the service thread, and state they share with the test needs its own locking.
 * add_object() and post() move work onto that thread, and the destructor ends the loop and joins
 * it.
 */
#include "support/fake_bus_service.hpp"

#include <future>
#include <utility>

namespace ov::test {

namespace {

// Fits the short handler form to the full one. Its error string becomes the D-Bus error name, and
// the message keeps its default.
FakeBusService::CallHandler adapt(FakeBusService::Handler handler)
{
    return [handler = std::move(handler)](const BusCall& call) -> std::expected<GVariant*, BusError> {
        auto reply = handler(call.method, call.parameters);
        if (!reply)
            return std::unexpected(BusError{.name = std::move(reply.error())});
        return *reply;
    };
}

const GDBusInterfaceVTable& vtable();

} // namespace

FakeBusService::FakeBusService(FakeBusServiceOptions options, Handler handler)
    : FakeBusService(std::move(options), adapt(std::move(handler)))
{
}

FakeBusService::FakeBusService(FakeBusServiceOptions options, CallHandler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE))
{
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // owned_ means settled: it is also set when the name is lost or there is nothing to serve, so
    // a constructed service may have no name. The predicate covers a notification sent before this
    // wait begins.
    ready_.wait(lock, [&] { return owned_; });
}

FakeBusService::~FakeBusService()
{
    // Queued in the context because serve() may not have reached g_main_loop_run yet: a direct
    // quit before that would be forgotten and the join would hang, whereas a queued one runs once
    // the loop does.
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

namespace {

void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                          GError** error, gpointer self);

const GDBusInterfaceVTable& vtable()
{
    // With no set_property, GDBus sends property writes to on_method_call as calls on
    // org.freedesktop.DBus.Properties.
    static const GDBusInterfaceVTable table = {on_method_call, on_get_property, nullptr, {}};
    return table;
}

} // namespace

// How the GDBus callbacks reach the service's handler and options.
struct FakeBusServiceAccess {
    static const FakeBusService::CallHandler& handler(FakeBusService* service) { return service->handler_; }
    static const FakeBusServiceOptions& options(FakeBusService* service) { return service->options_; }
};

namespace {

void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
{
    auto* service = static_cast<FakeBusService*>(self);
    const BusCall call{.sender = sender ? sender : "",
                       .object_path = path,
                       .interface = interface,
                       .method = method,
                       .parameters = parameters};
    // GDBus keeps ownership of the parameters, so a handler that needs them later must take a
    // reference. Each call must get exactly one of the two answers below, as either consumes the
    // invocation.
    auto reply = FakeBusServiceAccess::handler(service)(call);
    if (reply)
        g_dbus_method_invocation_return_value(invocation, *reply);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, reply.error().name.c_str(),
                                                   reply.error().message.c_str());
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                          GError** error, gpointer self)
{
    const auto& options = FakeBusServiceAccess::options(static_cast<FakeBusService*>(self));
    GVariant* value = options.property ? options.property(interface, property) : nullptr;
    if (!value)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return value;
}

} // namespace

void FakeBusService::register_object(const std::string& path, const std::string& introspection)
{
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection.c_str(), nullptr);
    if (!bus_ || !info) {
        if (info)
            g_dbus_node_info_unref(info);
        return;
    }
    infos_.push_back(info);
    // Adds one id per interface, so a node with two interfaces adds two. A failed registration
    // adds 0, which serve() skips when it cleans up.
    for (GDBusInterfaceInfo** interface = info->interfaces; *interface; ++interface)
        objects_.push_back(
            g_dbus_connection_register_object(bus_, path.c_str(), *interface, &vtable(), this, nullptr, nullptr));
}

void FakeBusService::add_object(const std::string& path, const std::string& introspection)
{
    // A handler calling this is already on the service thread, where waiting for that same thread
    // would never end. Other threads hand the work over, because GDBus delivers an object's calls
    // to the thread-default context of the registering thread.
    if (g_main_context_is_owner(context_)) {
        register_object(path, introspection);
        return;
    }
    struct Request {
        FakeBusService* service;
        const std::string& path;
        const std::string& introspection;
        std::promise<void> done;
    } request{this, path, introspection, {}};
    auto done = request.done.get_future();
    g_main_context_invoke(
        context_,
        +[](gpointer data) -> gboolean {
            auto* request = static_cast<Request*>(data);
            request->service->register_object(request->path, request->introspection);
            request->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &request);
    // The request lives on this stack and refers to the caller's strings, so the method must not
    // return before the work is done.
    done.wait();
}

void FakeBusService::emit_signal(std::string_view destination, std::string_view path, std::string_view interface,
                                 std::string_view name, GVariant* parameters)
{
    const std::string to(destination);
    const std::string object(path);
    const std::string iface(interface);
    const std::string member(name);
    if (!bus_) {
        // Sinks and frees a floating value, as emitting it would have done, so callers need not
        // care whether there is a bus.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(bus_, to.empty() ? nullptr : to.c_str(), object.c_str(), iface.c_str(),
                                  member.c_str(), parameters, nullptr);
    // Without the flush the signal could still sit in GDBus's queue when the test goes on.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

void FakeBusService::post(std::function<void()> task)
{
    // An idle source is queued even when a handler calls this, so the task runs after that handler
    // has returned. The destructor's quit has a higher priority and can overtake it; the destroy
    // function frees the task whether or not it ran.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(idle, context_);
    g_source_unref(idle);
}

std::string FakeBusService::unique_name() const
{
    const char* name = bus_ ? g_dbus_connection_get_unique_name(bus_) : nullptr;
    return name ? name : "";
}

void FakeBusService::serve()
{
    g_main_context_push_thread_default(context_);
    bus_ = options_.bus_address.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)
                                        : g_dbus_connection_new_for_address_sync(
                                              options_.bus_address.c_str(),
                                              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                              nullptr, nullptr, nullptr);
    // Objects go up before the name is requested, so nobody who finds the name can call a missing
    // object.
    register_object(options_.object_path, options_.introspection);
    guint name = 0;
    if (bus_ && !infos_.empty()) {
        name = g_bus_own_name_on_connection(
            bus_, options_.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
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
    // Undone on the thread that set it up: first the name, then the objects, and the connection
    // after both, since unregistering uses it.
    if (name)
        g_bus_unown_name(name);
    for (const guint object : objects_)
        if (object)
            g_dbus_connection_unregister_object(bus_, object);
    for (GDBusNodeInfo* info : infos_)
        g_dbus_node_info_unref(info);
    if (bus_)
        g_object_unref(bus_);
    g_main_context_pop_thread_default(context_);
}

} // namespace ov::test
