#include "platform/portal/request.hpp"

#include "core/text/uuid.hpp"
#include "platform/bus/session_bus.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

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
            bus, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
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

std::string portal_handle_token()
{
    std::string token = "orvane_";
    for (const char c : ov::text::random_uuid())
        token += c == '-' ? '_' : c;
    return token;
}

std::string portal_request_path(GDBusConnection* bus, std::string_view token)
{
    const char* unique = g_dbus_connection_get_unique_name(bus);
    std::string sender = unique ? unique : "";
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop)
{
    const std::string token = portal_handle_token();
    const std::string expected_path = portal_request_path(bus, token);
    ResponseWait wait;
    // Subscribed before the call, so a quick Response is not missed.
    wait.subscribe(bus, expected_path);
    auto reply = bus::call_session_bus(bus, kPortalName, kPortalPath, interface, method, build(token),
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
