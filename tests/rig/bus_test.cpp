/*
 * Checks that the rig's message buses are its own: the session and system buses have different
 * addresses, and a machine service is not started on the private session bus. Each test opens a
 * plain GDBus client with connect() and talks to the bus daemon through it. A name claimed with
 * request_name() belongs to that client's connection, so the connection has to stay open while the
 * ownership is looked up.
 */
#include "support/desktop_rig.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

namespace ov::test {
namespace {

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

Connection connect(const std::string& address)
{
    GError* error = nullptr;
    // The first flag runs the client side of the authentication, the second sends the Hello that a
    // bus daemon expects before other calls.
    Connection bus(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (error) {
        // Not fatal here: the caller gets a null connection and has to assert on it before use.
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return bus;
}

bool request_name(GDBusConnection* bus, const char* name)
{
    GError* error = nullptr;
    // The call takes over the floating argument tuple, so only the reply needs an unref.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name, 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // With flags of 0 the bus queues a claim on a name that another client holds and replies 2,
    // which counts as a failure here.
    return result == 1; // primary owner
}

TEST(RigBus, SessionAndSystemBusesArePrivateAndSeparate)
{
    DesktopRig rig({.system_bus = true});
    EXPECT_NE(rig.session_bus().address(), rig.system_bus().address());
    EXPECT_EQ(rig.environment().at("DBUS_SESSION_BUS_ADDRESS"), rig.session_bus().address());
    EXPECT_EQ(rig.environment().at("DBUS_SYSTEM_BUS_ADDRESS"), rig.system_bus().address());

    auto session = connect(rig.session_bus().address());
    ASSERT_TRUE(session);
    ASSERT_TRUE(request_name(session.get(), "com.orvane.RigProbe"));
    EXPECT_TRUE(rig.session_bus().name_has_owner("com.orvane.RigProbe"));
    EXPECT_FALSE(rig.system_bus().name_has_owner("com.orvane.RigProbe"));
}

TEST(RigBus, MachineServicesAreNotActivatedOnThePrivateBus)
{
    DesktopRig rig;
    auto session = connect(rig.session_bus().address());
    ASSERT_TRUE(session);
    GError* error = nullptr;
    // The machine has a service file for the Secret Service; the private bus must not start it.
    GVariant* reply = g_dbus_connection_call_sync(session.get(), "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    EXPECT_EQ(reply, nullptr);
    ASSERT_NE(error, nullptr);
    // With no owner and nothing to activate, the daemon itself answers ServiceUnknown. A timeout
    // or a lost connection gives another error and fails the test.
    EXPECT_TRUE(g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)) << error->message;
    g_error_free(error);
}

} // namespace
} // namespace ov::test
