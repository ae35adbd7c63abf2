#pragma once

// A D-Bus service served on its own thread for a test: it owns a well-known
// name on the bus and answers each method call through a handler. Desktop
// services (notifications, file manager, systemd, the desktop portal) are
// faked with it. It can serve further objects, tell the handler who called,
// and emit signals from its own connection.

#include <gio/gio.h>

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ov::test {

struct FakeBusServiceOptions {
    std::string bus_address{};   // empty: the session bus of the environment
    std::string name;            // the well-known name to own
    std::string object_path;
    std::string introspection; // the node XML; every interface in it is served
    // A property's value (floating), or null for a D-Bus error; read through org.freedesktop.DBus.Properties.
    std::function<GVariant*(const std::string& interface, const std::string& property)> property{};
};

// One method call as the service received it.
struct BusCall {
    std::string sender; // the caller's unique bus name
    std::string object_path;
    std::string interface;
    std::string method;
    GVariant* parameters = nullptr; // borrowed for the handler's run
};

// A D-Bus error to answer with.
struct BusError {
    std::string name;
    std::string message = "scripted failure";
};

class FakeBusService {
public:
    // A reply (a tuple, floating; null for none) or the name of a D-Bus error to answer with.
    using Handler = std::function<std::expected<GVariant*, std::string>(const std::string& method, GVariant* parameters)>;
    // The same, with the whole call and an error of a chosen text.
    using CallHandler = std::function<std::expected<GVariant*, BusError>(const BusCall& call)>;

    // Return once the name is owned.
    FakeBusService(FakeBusServiceOptions options, Handler handler);
    FakeBusService(FakeBusServiceOptions options, CallHandler handler);
    ~FakeBusService();

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Serves the interfaces of `introspection` at `path` too, through the same
    // handler; callable from the handler and from other threads.
    void add_object(const std::string& path, const std::string& introspection);

    // Emits a signal from the service's connection; an empty destination broadcasts it.
    // `parameters` is a floating tuple or null.
    void emit_signal(std::string_view destination, std::string_view path, std::string_view interface,
                     std::string_view name, GVariant* parameters);

    // Runs `task` on the service thread after what it is doing now, for
    // example a signal that must follow the reply being sent.
    void post(std::function<void()> task);

    // The unique bus name of the service's connection; empty when it has none.
    std::string unique_name() const;

private:
    friend struct FakeBusServiceAccess;
    void serve();
    void register_object(const std::string& path, const std::string& introspection);

    FakeBusServiceOptions options_;
    CallHandler handler_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr; // set before the constructor returns
    std::vector<guint> objects_;     // owned by the service thread
    std::vector<GDBusNodeInfo*> infos_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    bool owned_ = false;
    std::thread thread_;
};

} // namespace ov::test
