/*
 * Makes one portal call and waits for the Response signal that carries its outcome. portal_request
 * predicts the Request object's path from the connection's name and a fresh token, subscribes
 * there, and only then sends the call. Both the method reply and the signal arrive on a private
 * main context that ResponseWait pushes for the calling thread, so the waiting thread runs every
 * callback itself and their shared state needs no lock. Only the stop flag is set from elsewhere.
 * call_portal_request wraps this without a deadline and reduces a failure to text.
 */
#include "platform/dbus/portal_request.hpp"

#include "core/text/uuid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace ov::platform::dbus {

namespace {

using Clock = std::chrono::steady_clock;

// Takes ownership of `error` and frees it; the text is copied out first because the message
// belongs to the error. A null error gives `fallback`.
std::string take_message(GError* error, std::string_view fallback)
{
    std::string text = error ? error->message : std::string(fallback);
    g_clear_error(&error);
    return text;
}

// One request's wait on a main context of this thread's own, pushed while it lives.
class ResponseWait {
public:
    // The owner string is moved in and the context made here, before any subscription exists.
    ResponseWait(GDBusConnection* bus, std::string owner)
        : bus_(bus),
          owner_(std::move(owner)),
          context_(g_main_context_new())
    {
        // GDBus delivers signals and call results to the context that is thread-default at the
        // moment of subscribing or calling. The push must therefore come before listen() and
        // before the method call, or their callbacks would go to a context this thread does not
        // run.
        g_main_context_push_thread_default(context_);
    }
    ~ResponseWait()
    {
        // Unsubscribing comes first, so that the draining below cannot be fed new signals meant
        // for this object.
        for (const guint id : subscriptions_)
            g_dbus_connection_signal_unsubscribe(bus_, id);
        // Signals already queued for this context are dropped before it goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // The pop has to happen on the thread that pushed, so a wait is created and destroyed on
        // the same thread.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // The subscriptions hold `this` as their callback data, so the object must stay at one
    // address.
    ResponseWait(const ResponseWait&) = delete;
    ResponseWait& operator=(const ResponseWait&) = delete;

    // Listens for the Response on `path`, once.
    void listen(const std::string& path)
    {
        // run_until's predicate calls this again on each pass once the reply is in. When the
        // portal's handle equals the predicted path, no second subscription is made.
        if (std::ranges::find(paths_, path) != paths_.end())
            return;
        paths_.push_back(path);
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_, owner_.empty() ? kPortalName : owner_.c_str(), "org.freedesktop.portal.Request", "Response",
            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr));
    }

    // Runs the context until `done` holds, the deadline passes or a stop; whether `done` held.
    bool run_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline,
                   const std::stop_token& stop)
    {
        // A stop may be requested from another thread, hence the atomic. If it was requested
        // already, the callback runs right here in the constructor. The flag is set before the
        // wakeup, and a wakeup sent while the context is not blocking makes its next iteration
        // return, so a stop is not slept through.
        std::atomic<bool> stopped{false};
        std::stop_callback wake(stop, [&] {
            stopped.store(true);
            g_main_context_wakeup(context_);
        });
        bool expired = false;
        GSource* timer = nullptr;
        if (deadline) {
            // Rounded up so that the timer does not fire early: 0.4 ms left becomes 1 ms. A
            // deadline already past would be negative and is clamped to 0, which fires on the
            // first dispatch.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)));
            g_source_set_callback(
                timer,
                [](gpointer flag) -> gboolean {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &expired, nullptr);
            g_source_attach(timer, context_);
        }
        // What arrived is looked at before the deadline is, so an answer that comes with it still counts.
        bool finished = done();
        // Each blocking iteration may dispatch a signal, the call's reply, the timer or nothing
        // but a wakeup, so the predicate is asked again after each one.
        while (!finished && !expired && !stopped.load()) {
            g_main_context_iteration(context_, TRUE);
            finished = done();
        }
        // The timer writes to `expired` in this frame, so it is destroyed before returning even if
        // it never fired.
        if (timer) {
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        // An answer wins over a stop that arrived together with it. The value describes the latest
        // run only.
        stopped_ = stopped.load() && !finished;
        return finished;
    }

    bool answered() const { return answered_; }
    bool stopped() const { return stopped_; }
    std::uint32_t response() const { return response_; }
    Variant take_results() { return std::move(results_); }

private:
    static void on_response(GDBusConnection*, const char* sender, const char* object, const char*, const char*,
                            GVariant* parameters, gpointer data)
    {
        auto* wait = static_cast<ResponseWait*>(data);
        // The first valid Response wins and later ones are ignored. The type is checked before
        // anything is unpacked, since g_variant_get requires a matching format.
        if (wait->answered_ || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        if (!wait->owner_.empty() && (!sender || wait->owner_ != sender))
            return;
        if (std::ranges::find(wait->paths_, std::string(object)) == wait->paths_.end())
            return;
        GVariant* results = nullptr;
        // The "@" yields a new reference to the dictionary, which results_ takes over and
        // releases.
        g_variant_get(parameters, "(u@a{sv})", &wait->response_, &results);
        wait->results_.reset(results);
        wait->answered_ = true;
    }

    // Borrowed: no reference is taken, so the caller's connection has to outlive the wait.
    GDBusConnection* bus_;
    std::string owner_;
    GMainContext* context_;
    std::vector<std::string> paths_;
    std::vector<guint> subscriptions_;
    bool answered_ = false;
    bool stopped_ = false;
    std::uint32_t response_ = 0;
    Variant results_;
};

// The method call's reply: the Request object's path, or the client's failure.
struct CallReply {
    // Set on success and on failure alike, so it means that the callback has run and will not
    // touch this struct again. The handle is filled only on success.
    bool replied = false;
    std::optional<std::string> error{};
    std::string handle{};
};

} // namespace

std::string portal_handle_token()
{
    // A D-Bus object path element allows only letters, digits and underscores, so a UUID starting
    // "1b4e28ba-2fa1" gives a token starting "orvane_1b4e28ba_2fa1".
    std::string token = "orvane_";
    for (const char c : ov::text::random_uuid())
        token += c == '-' ? '_' : c;
    return token;
}

std::string portal_request_path(GDBusConnection* bus, std::string_view token)
{
    // For a unique name ":1.42" and the token "orvane_ab" the path ends in
    // "/request/1_42/orvane_ab".
    const char* unique = g_dbus_connection_get_unique_name(bus);
    std::string sender = unique ? unique : "";
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

std::expected<Variant, PortalFailure> portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                     const std::function<GVariant*(const std::string& token)>& build,
                                                     const PortalRequestLimits& limits)
{
    const std::string token = portal_handle_token();
    // Constructed before the call is made, because it installs the context on which the call's
    // callback will run.
    ResponseWait wait(bus, limits.owner);
    // Listening before the call, so a quick Response is not missed.
    wait.listen(portal_request_path(bus, token));
    CallReply reply;
    Owned<GCancellable, g_object_unref> cancel(g_cancellable_new());
    // With a deadline the call's own time-out is switched off by G_MAXINT, leaving our timer as
    // the one limit; otherwise -1 selects GDBus's default for the method reply. That default does
    // not bound the wait for the Response. The "(o)" reply type turns a reply of any other shape
    // into an error.
    g_dbus_connection_call(
        bus, kPortalName, kPortalPath, interface, method, build(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        limits.deadline ? G_MAXINT : -1, cancel.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* reply = static_cast<CallReply*>(data);
            GError* error = nullptr;
            Variant answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
            reply->replied = true;
            if (!answer) {
                reply->error = take_message(error, "no reply");
                return;
            }
            // "&o" borrows the text from `answer`, so it is copied into the reply before `answer`
            // is released.
            const char* handle = nullptr;
            g_variant_get(answer.get(), "(&o)", &handle);
            reply->handle = handle;
        },
        &reply);

    const bool finished = wait.run_until(
        [&] {
            // A failed call ends the wait at once rather than holding on for a Response.
            if (reply.error)
                return true;
            // Older portals name the Request object themselves: listen there too.
            if (reply.replied)
                wait.listen(reply.handle);
            return wait.answered();
        },
        limits.deadline, limits.stop);
    // Read now, because the second run_until below overwrites it.
    const bool stopped = wait.stopped();
    if (!reply.replied) {
        // The reply's callback writes into this frame: it runs before the frame goes.
        g_cancellable_cancel(cancel.get());
        // Cancelling only schedules the callback; this run delivers it. It has neither deadline
        // nor stop token, so it ends only once `replied` is set.
        wait.run_until([&] { return reply.replied; }, std::nullopt, {});
    }

    if (!finished && stopped)
        return std::unexpected(PortalFailure{.description = "stopped", .stopped = true});
    if (!finished)
        return std::unexpected(PortalFailure{.description = fmt::format("no answer to {}", method), .timed_out = true});
    // The Response can overtake the method's reply. The cancellation above then leaves an error in
    // `reply`, which must not hide the answer already received.
    if (reply.error && !wait.answered())
        return std::unexpected(PortalFailure{.description = *reply.error});
    // Only this failure fills `response`, which is how callers tell a refusal by the portal from a
    // call that got no answer.
    if (wait.response() != 0)
        return std::unexpected(PortalFailure{
            .response = wait.response(),
            .description = fmt::format("the request {} ended with response {}", method, wait.response())});
    return wait.take_results();
}

std::expected<Variant, std::string> call_portal_request(GDBusConnection* bus, const char* interface, const char* method,
                                                        const std::function<GVariant*(const std::string& token)>& build,
                                                        std::stop_token stop)
{
    auto results = portal_request(bus, interface, method, build, {.stop = std::move(stop)});
    if (results)
        return std::move(*results);
    const auto& failure = results.error();
    // No response code means the call failed or was stopped, and the description already says so.
    // Code 1 becomes the cancelled text below, and another code such as 2 the general one.
    if (!failure.response)
        return std::unexpected(failure.description);
    if (*failure.response == 1)
        return std::unexpected(std::string("Portal request was cancelled"));
    return std::unexpected(std::string("Portal request didn't succeed with no information"));
}

} // namespace ov::platform::dbus
