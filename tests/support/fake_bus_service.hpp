#pragma once

// One object of a D-Bus service, served on its own thread for a test: it owns
// a well-known name on the bus and answers each method call through a
// handler. Desktop services (notifications, file manager, systemd) are faked
// with it.

#include <gio/gio.h>

#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ov::test {

struct FakeBusServiceOptions {
    std::string bus_address{};   // empty: the session bus of the environment
    std::string name;            // the well-known name to own
    std::string object_path;
    std::string introspection; // the node XML; every interface in it is served
    // A property's value (floating), or null for a D-Bus error; read through org.freedesktop.DBus.Properties.
    std::function<GVariant*(const std::string& interface, const std::string& property)> property{};
};

class FakeBusService {
public:
    // A reply (a tuple, floating; null for none) or the name of a D-Bus error to answer with.
    using Handler = std::function<std::expected<GVariant*, std::string>(const std::string& method, GVariant* parameters)>;

    // Returns once the name is owned.
    FakeBusService(FakeBusServiceOptions options, Handler handler);
    ~FakeBusService();

    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

private:
    void serve();

    FakeBusServiceOptions options_;
    Handler handler_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool owned_ = false;
    std::thread thread_;
};

} // namespace ov::test
