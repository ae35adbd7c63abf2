#include "platform/portal/request.hpp"

#include "platform/bus/session_bus.hpp"

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace ov::platform::portal {

namespace {

struct Answer {
    bool done = false;
    std::uint32_t code = 2;
    Variant results;
};

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer user_data)
{
    auto* answer = static_cast<Answer*>(user_data);
    if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
    answer->results = Variant(results);
    answer->done = true;
}

// Runs the context pushed for this thread until the answer came or a stop.
class ResponseWait {
public:
    ResponseWait() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~ResponseWait()
    {
        for (const guint id : subscriptions_)
            g_dbus_connection_signal_unsubscribe(bus_, id);
        // Signals already queued for this context are dropped before it goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    ResponseWait(const ResponseWait&) = delete;
    ResponseWait& operator=(const ResponseWait&) = delete;

    void subscribe(GDBusConnection* bus, const std::string& path)
    {
        bus_ = bus;
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus, kPortalBusName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer_, nullptr));
    }

    bool run(std::stop_token stop)
    {
        std::atomic<bool> stopped{false};
        std::stop_callback wake(stop, [&] {
            stopped.store(true);
            g_main_context_wakeup(context_);
        });
        while (!answer_.done && !stopped.load())
            g_main_context_iteration(context_, TRUE);
        return answer_.done;
    }

    Answer& answer() { return answer_; }

private:
    GMainContext* context_;
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> subscriptions_;
    Answer answer_;
};

} // namespace

std::string new_portal_token()
{
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = std::random_device{}();
    return fmt::format("ov_{:x}_{}", seed & 0xffffffffU, counter.fetch_add(1) + 1);
}

std::string request_path(GDBusConnection* bus, std::string_view token)
{
    std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return fmt::format("{}/request/{}/{}", kPortalObjectPath, sender, token);
}

std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop)
{
    const std::string token = new_portal_token();
    const std::string expected_path = request_path(bus, token);
    ResponseWait wait;
    // Subscribed before the call, so a quick Response is not missed.
    wait.subscribe(bus, expected_path);
    auto reply = bus::call_session_bus(bus, kPortalBusName, kPortalObjectPath, interface, method, build(token),
                                       G_VARIANT_TYPE("(o)"), std::chrono::milliseconds(-1));
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    const char* handle = nullptr;
    g_variant_get(reply->get(), "(&o)", &handle);
    // Older portals name the request object themselves.
    if (expected_path != handle)
        wait.subscribe(bus, handle);
    if (!wait.run(stop))
        return std::unexpected(std::string("stopped"));
    auto& answer = wait.answer();
    switch (answer.code) {
    case 0: return std::move(answer.results);
    case 1: return std::unexpected(std::string("Portal request was cancelled"));
    default: return std::unexpected(std::string("Portal request didn't succeed with no information"));
    }
}

} // namespace ov::platform::portal
