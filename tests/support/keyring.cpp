#include "keyring.hpp"

#include "bus_connection.hpp"
#include "wait.hpp"

#include <cstring>
#include <stdexcept>

namespace ov::test {

namespace {

constexpr int kCallTimeoutMs = 5000;
constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
// gnome-keyring's own way to unlock without a prompt window.
constexpr const char* kMasterPasswordInterface = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

using Variant = Owned<GVariant, g_variant_unref>;

BusConnection connect(const std::string& address)
{
    GError* error = nullptr;
    BusConnection bus = connect_bus(address, &error);
    if (!bus) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("no session bus for the keyring: " + message);
    }
    return bus;
}

Variant call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args, const char* reply_type)
{
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, kSecretsName, kServicePath, interface, method, args,
                                              G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                              nullptr, &error));
    if (!reply) {
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error(std::string("keyring call ") + method + " failed: " + message);
    }
    return reply;
}

std::string default_collection(GDBusConnection* bus)
{
    Variant reply = call(bus, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

} // namespace

Keyring::Keyring(const std::filesystem::path& log_dir, const DbusDaemon& session_bus, const Environment& base)
    : bus_address_(session_bus.address()),
      daemon_([&] {
          const auto log = log_dir / "gnome-keyring.log";
          ChildProcess child({
              .argv = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              .env = merged(base, session_bus.environment()),
              // --unlock reads the password up to end of input and creates the login keyring with it.
              .stdin_data = std::string(kPassword),
              .log_file = log,
          });
          if (!session_bus.wait_for_name(kSecretsName, kStartUpWait))
              throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service name:\n" + tail_of(log));
          return child;
      }())
{
}

void Keyring::lock() const
{
    const BusConnection bus = connect(bus_address_);
    const std::string collection = default_collection(bus.get());
    const char* objects[] = {collection.c_str()};
    (void)call(bus.get(), kServiceInterface, "Lock", g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), "(aoo)");
}

void Keyring::unlock() const
{
    const BusConnection bus = connect(bus_address_);
    const std::string collection = default_collection(bus.get());
    // A plain session: the password travels over the private test bus only.
    Variant opened = call(bus.get(), kServiceInterface, "OpenSession",
                          g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    const char* session = nullptr;
    Variant output;
    {
        GVariant* raw_output = nullptr;
        g_variant_get(opened.get(), "(v&o)", &raw_output, &session);
        output.reset(raw_output);
    }
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, std::strlen(kPassword), 1), "text/plain");
    (void)call(bus.get(), kMasterPasswordInterface, "UnlockWithMasterPassword",
               g_variant_new("(o@(oayays))", collection.c_str(), secret), "()");
}

} // namespace ov::test
