/*
 * Runs a private dbus-daemon as a child process and talks to it through GDBus. The constructor
 * writes a configuration, starts the daemon and blocks until it has printed its address on a pipe.
 * The methods that ask the bus something share no connection: each opens one to address_, makes
 * synchronous calls and lets it go. name_has_owner() takes an unreachable bus as a plain no, while
 * the methods that change something on the bus throw.
 */
#include "dbus_daemon.hpp"

#include "bus_connection.hpp"
#include "wait.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

// Both roles use the type session and an open policy. The paths are pasted in as they are, so they
// must not hold characters that XML or a D-Bus address reserves, such as & or a comma.
void write_config(const fs::path& file, const fs::path& socket, const fs::path& services)
{
    std::ofstream out(file);
    out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << socket.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" << services.string() << R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::string read_address(int fd, const fs::path& log)
{
    std::string address;
    const auto deadline = std::chrono::steady_clock::now() + kStartUpWait;
    while (address.empty() || address.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        // Rounding down makes 0.4 ms count as expired. The zero test must come before poll, which
        // takes a negative timeout as a wait without limit.
        if (left <= 0ms || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("dbus-daemon did not print its address:\n" + tail_of(log));
        char c;
        if (::read(fd, &c, 1) != 1)
            throw std::runtime_error("dbus-daemon exited before it was ready:\n" + tail_of(log));
        address += c;
    }
    address.pop_back();
    return address;
}

} // namespace

DbusDaemon::DbusDaemon(const fs::path& dir, Role role)
    : role_(role),
      services_dir_(dir / (role == Role::Session ? "session-services" : "system-services")),
      daemon_([&] {
          // address_ is filled in from inside the initialiser of daemon_. That works because it is
          // declared before daemon_ and so already exists; with the two members swapped, this
          // would assign to an unconstructed string.
          const std::string stem = role == Role::Session ? "session-bus" : "system-bus";
          fs::create_directories(services_dir_);
          const fs::path config = dir / (stem + ".conf");
          write_config(config, dir / stem, services_dir_);
          Pipe pipe = make_pipe();
          const fs::path log = dir / (stem + ".log");
          // The child keeps the descriptor under the same number, so the number in the argument is
          // right there too: descriptor 7 gives --print-address=7.
          ChildProcess child({
              .argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(pipe.write.get())},
              .log_file = log,
              .inherit_fds = {pipe.write.get()},
          });
          // Must come before the read: with this copy of the write end open, a daemon that died
          // would cause no end of file and the wait would run to its deadline.
          pipe.write.reset();
          address_ = read_address(pipe.read.get(), log);
          return child;
      }())
{
}

Environment DbusDaemon::environment() const
{
    return {{role_ == Role::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", address_}};
}

// Opens a separate connection, not the shared one of g_bus_get_sync. The message bus flag makes
// GDBus say Hello first, which a bus daemon requires. On failure the caller has to free the error.
BusConnection connect_bus(const std::string& address, GError** error)
{
    return BusConnection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error));
}

bool DbusDaemon::name_has_owner(const std::string& name) const
{
    GError* error = nullptr;
    const BusConnection bus = connect_bus(address_, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The call consumes the floating arguments, so only the reply has to be freed. Asking for (b)
    // turns a reply of another type into an error, so the g_variant_get below can rely on the
    // type.
    GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

void DbusDaemon::update_activation_environment(const Environment& env) const
{
    GError* error = nullptr;
    const BusConnection bus = connect_bus(address_, &error);
    if (!bus) {
        std::string text = error ? error->message : "no connection";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the private bus: " + text);
    }
    GVariantBuilder variables;
    g_variant_builder_init(&variables, G_VARIANT_TYPE("a{ss}"));
    // The message is a map of plain strings that cannot express a removal, so nullopt entries are
    // left out and the daemon keeps what it had for those names.
    for (const auto& [name, value] : env)
        if (value)
            g_variant_builder_add(&variables, "{ss}", name.c_str(), value->c_str());
    GVariant* reply =
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "UpdateActivationEnvironment", g_variant_new("(a{ss})", &variables), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
        std::string text = error ? error->message : "no answer";
        g_clear_error(&error);
        throw std::runtime_error("cannot set the activation environment: " + text);
    }
    g_variant_unref(reply);
}

namespace {

GVariant* call_bus(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                   const char* method, GVariant* arguments, const char* reply_type, GError** error)
{
    return g_dbus_connection_call_sync(bus, destination, path, interface, method, arguments, G_VARIANT_TYPE(reply_type),
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error);
}

// Also sets the error back to null, so the same variable can go into the next GLib call, which
// expects an empty one.
std::string take_error(GError*& error)
{
    std::string text = error ? error->message : "no answer";
    g_clear_error(&error);
    return text;
}

} // namespace

// Two buses are involved: GetAddress makes the session bus activate the launcher, and the answer
// names a second bus where the registry is started. The launcher's service file and activation
// variables must be in place before this.
std::string DbusDaemon::start_accessibility_bus() const
{
    GError* error = nullptr;
    const BusConnection session = connect_bus(address_, &error);
    if (!session)
        throw std::runtime_error("cannot reach the private bus: " + take_error(error));
    GVariant* reply =
        call_bus(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", &error);
    if (!reply)
        throw std::runtime_error("the accessibility launcher did not answer: " + take_error(error));
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    std::string address = text;
    g_variant_unref(reply);

    const BusConnection accessibility = connect_bus(address, &error);
    if (!accessibility)
        throw std::runtime_error("cannot reach the accessibility bus: " + take_error(error));
    // The answer comes once the service owns its name, or at once if it already did, so no polling
    // is needed.
    reply = call_bus(accessibility.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "StartServiceByName", g_variant_new("(su)", "org.a11y.atspi.Registry", 0u), "(u)", &error);
    if (!reply)
        throw std::runtime_error("the AT-SPI registry did not start: " + take_error(error));
    g_variant_unref(reply);
    return address;
}

bool DbusDaemon::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) const
{
    return wait_until([&] { return name_has_owner(name); }, timeout, 20ms);
}

} // namespace ov::test
