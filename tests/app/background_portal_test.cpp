/*
 * Checks how request_background turns a Background portal's answers into a note or a failure,
 * using a scripted portal on a private session bus. The fake serves D-Bus calls from its own
 * thread and main loop, while the test thread sets the next answer, makes the request and reads
 * back the options that arrived. Those options cross threads under a mutex, and the scripted
 * answer changes only between requests. The check without a portal has to run first, before the
 * fake takes the portal's bus name.
 */
#include "app/autostart.hpp"
#include "core/base/owned.hpp"
#include "support/desktop_rig.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace ov::app {
namespace {

namespace fs = std::filesystem;

// A Background portal on the private session bus that answers every request as scripted.
class FakeBackgroundPortal {
public:
    guint32 response = 0;
    bool grant_autostart = true;

    explicit FakeBackgroundPortal(const std::string& address) : thread_([this, address] { serve(address); })
    {
        while (!ready_)
            std::this_thread::yield();
    }
    ~FakeBackgroundPortal()
    {
        // The serving thread has owned the context since push_thread_default, so this queues the
        // quit for that thread instead of running it here. A loop that has not started yet still
        // finds it, and join can return.
        g_main_context_invoke(context_.get(), [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                              loop_.get());
        thread_.join();
    }

    std::map<std::string, std::string> last_options() const
    {
        std::lock_guard lock(mutex_);
        return options_;
    }

private:
    static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char*,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr)
    {
        auto* self = static_cast<FakeBackgroundPortal*>(self_ptr);
        const char* parent = nullptr;
        GVariant* options = nullptr;
        // "&s" borrows the string from parameters, while "@a{sv}" hands over a new reference, so
        // only options needs an owner.
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        ov::Owned<GVariant, g_variant_unref> owned(options);
        std::string token;
        {
            std::lock_guard lock(self->mutex_);
            self->options_.clear();
            GVariantIter iter;
            g_variant_iter_init(&iter, options);
            const char* key;
            GVariant* value;
            while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
                // Printing without type annotations still quotes strings, which is why the test
                // expects the reason with single quotes around it.
                ov::Owned<gchar, g_free> printed(g_variant_print(value, FALSE));
                self->options_[key] = printed.get();
                if (std::string_view(key) == "handle_token")
                    token = g_variant_get_string(value, nullptr);
                g_variant_unref(value);
            }
        }
        // The path uses the caller's unique bus name without its colon and with dots replaced:
        // sender ":1.42" and token "t" end in "request/1_42/t".
        std::string who = sender + 1;
        for (char& c : who)
            if (c == '.')
                c = '_';
        const std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "autostart", g_variant_new_boolean(self->grant_autostart));
        g_variant_builder_add(&results, "{sv}", "background", g_variant_new_boolean(TRUE));
        g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", self->response, &results), nullptr);
    }

    void serve(const std::string& address)
    {
        context_.reset(g_main_context_new());
        // GDBus dispatches an object's calls in the context that is the thread default at
        // registration, so without this push on_call would not run from loop_.
        g_main_context_push_thread_default(context_.get());
        loop_.reset(g_main_loop_new(context_.get(), FALSE));
        ov::Owned<GDBusConnection, g_object_unref> bus(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        ov::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Background'><method name='RequestBackground'>"
            "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>"
            "</method></interface></node>",
            nullptr));
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        // The object goes up before the name is requested, so a caller that finds the name owned
        // also finds the method. ready_ follows both, because the constructor returns on it.
        g_dbus_connection_register_object(bus.get(), "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        ov::Owned<GVariant, g_variant_unref> owned(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            nullptr));
        ready_ = true;
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
    }

    ov::Owned<GMainContext, g_main_context_unref> context_;
    ov::Owned<GMainLoop, g_main_loop_unref> loop_;
    std::atomic<bool> ready_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> options_;
    // Declared last so that the members serve() uses are constructed before the thread starts.
    std::thread thread_;
};

TEST(BackgroundPortal, AnswersBecomeOutcomes)
{
    ov::test::DesktopRig rig;
    ov::test::ScopedEnv env(rig.environment());
    EXPECT_FALSE(request_background(true)) << "no portal on the bus is a failure";

    FakeBackgroundPortal portal(rig.session_bus().address());
    struct Case {
        guint32 response;
        bool granted;
        bool asked;
        std::string note;
    };
    // A refusal matters only when autostart was asked for: response 0 without the grant gives the
    // note for asked = true and an empty text for asked = false. Response 1 also gives the note,
    // whereas response 2 further down is a failure.
    const Case cases[] = {
        {0, true, true, ""},
        {0, false, true, std::string(kNotAllowedNote)},
        {0, false, false, ""},
        {1, false, true, std::string(kNotAllowedNote)},
    };
    for (const auto& c : cases) {
        portal.response = c.response;
        portal.grant_autostart = c.granted;
        EXPECT_EQ(request_background(c.asked), c.note);
    }
    // on_call clears the map at each request, so these options belong to the last case, which
    // asked for autostart.
    const auto options = portal.last_options();
    EXPECT_EQ(options.at("reason"), "'Start Orvane when you sign in'");
    EXPECT_EQ(options.at("autostart"), "true");
    EXPECT_EQ(options.at("commandline"), "['" + fs::read_symlink("/proc/self/exe").string() + "', '--autostart']");
    EXPECT_FALSE(options.contains("dbus-activatable"));

    portal.response = 2;
    EXPECT_FALSE(request_background(true));
}

} // namespace
} // namespace ov::app
