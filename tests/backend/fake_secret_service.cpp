#include "fake_secret_service.hpp"

#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <future>
#include <stdexcept>

namespace ov::test {

namespace {

constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

bool is_call(GDBusMessage* message, const char* path, const char* interface, const char* member)
{
    return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
           g_strcmp0(g_dbus_message_get_path(message), path) == 0 &&
           g_strcmp0(g_dbus_message_get_interface(message), interface) == 0 &&
           g_strcmp0(g_dbus_message_get_member(message), member) == 0;
}

} // namespace

// The replies are written by hand in a message filter: GDBus's own object
// registration would refuse to send the malformed ones.
struct FakeSecretService::Loop {
    FakeSecretService* owner = nullptr;
    Owned<GMainContext, g_main_context_unref> context{g_main_context_new()};
    Owned<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
    GDBusConnection* connection = nullptr;

    struct Later {
        GDBusConnection* connection;
        GDBusMessage* reply;
    };

    static gboolean send_later(gpointer data)
    {
        auto* later = static_cast<Later*>(data);
        g_dbus_connection_send_message(later->connection, later->reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(later->reply);
        g_object_unref(later->connection);
        delete later;
        return G_SOURCE_REMOVE;
    }

    // Sends now or after `delay`, from the loop's own context.
    void answer(GDBusMessage* call, GVariant* body, std::chrono::milliseconds delay)
    {
        GDBusMessage* reply = g_dbus_message_new_method_reply(call);
        g_dbus_message_set_body(reply, body);
        Owned<GSource, g_source_unref> source(delay.count() == 0 ? g_idle_source_new()
                                                                 : g_timeout_source_new(static_cast<guint>(delay.count())));
        g_source_set_callback(source.get(), &Loop::send_later,
                              new Later{static_cast<GDBusConnection*>(g_object_ref(connection)), reply}, nullptr);
        g_source_attach(source.get(), context.get());
    }

    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        auto* self = static_cast<Loop*>(data);
        if (!incoming)
            return message;
        const auto& script = self->owner->script_;
        if (is_call(message, kDefaultCollection, "org.freedesktop.DBus.Properties", "Get")) {
            ++self->owner->locked_queries_;
            GVariant* value = script.locked == FakeSecretServiceScript::LockedReply::NotBoolean
                                  ? g_variant_new_string("no")
                                  : g_variant_new_boolean(script.locked == FakeSecretServiceScript::LockedReply::Locked);
            self->answer(message, g_variant_new("(v)", value), script.delay);
        } else if (is_call(message, kServicePath, "org.freedesktop.Secret.Service", "Unlock")) {
            ++self->owner->unlock_requests_;
            const char* unlocked[] = {kDefaultCollection};
            self->answer(message,
                         script.unlock_accepted
                             ? g_variant_new("(@aoo)", g_variant_new_objv(unlocked, 1), "/")
                             : g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), "/org/freedesktop/secrets/prompt/p1"),
                         script.unlock_delay);
        } else {
            return message;
        }
        g_object_unref(message);
        return nullptr;
    }
};

FakeSecretService::FakeSecretService(const std::string& bus_address, FakeSecretServiceScript script)
    : script_(script), loop_(std::make_shared<Loop>())
{
    loop_->owner = this;
    std::promise<bool> named;
    auto ready = named.get_future();
    thread_ = core::async::NamedThread("ov-fake-secrets", [loop = loop_, bus_address, named = std::move(named)]() mutable {
        g_main_context_push_thread_default(loop->context.get());
        loop->connection = g_dbus_connection_new_for_address_sync(
            bus_address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool owned = false;
        if (loop->connection) {
            g_dbus_connection_add_filter(loop->connection, &Loop::filter, loop.get(), nullptr);
            Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
                loop->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
            guint32 answer = 0;
            if (reply)
                g_variant_get(reply.get(), "(u)", &answer);
            owned = answer == 1;   // the primary owner
        }
        named.set_value(owned);
        if (owned)
            g_main_loop_run(loop->loop.get());
        if (loop->connection) {
            g_dbus_connection_close_sync(loop->connection, nullptr, nullptr);
            g_object_unref(loop->connection);
        }
        g_main_context_pop_thread_default(loop->context.get());
    });
    if (!ready.get()) {
        thread_.join();
        throw std::runtime_error("the fake Secret Service could not take its name");
    }
}

FakeSecretService::~FakeSecretService()
{
    g_main_context_invoke(
        loop_->context.get(),
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop_->loop.get());
    thread_.join();
}

} // namespace ov::test
