/*
 * Runs the portal as a key source of its own. Starting opens the GlobalShortcuts interface, finds
 * the portal's bus name and starts a listener thread, and it returns only when the signal
 * subscriptions are in place, so no shortcut bound through the session can fire unheard. The
 * listener turns signals of the currently bound session into activation messages. The session
 * object changes the binder's set of shortcuts and, once prompts are allowed, binds the whole set
 * again on the caller's thread. Listener and session share the binder, which the listener holds
 * only weakly.
 */
#include "hotkey/portal/backend.hpp"

#include "core/log/log.hpp"
#include "platform/dbus/portal_app_id.hpp"
#include "platform/dbus/portal_request.hpp"

#include <fmt/format.h>

#include <atomic>
#include <future>

namespace ov::hotkey::portal {

namespace bus = ov::platform::dbus;
namespace request = ov::platform::dbus;

namespace {

// What the listener's signal callbacks share, on the listener's thread only.
struct Listening {
    std::string portal;                 // the portal's unique name: no other sender is heard
    std::weak_ptr<PortalBinder> binder; // gone: the backend was dropped
    DispatchChannel::Sender events;
    // Set by a callback that finds the binder gone; the loop in listen() then finishes by itself.
    bool ended = false;
};

// Instantiated once per signal, so the event kind is part of the callback and `user_data` can be
// the same Listening for both.
template <HotkeyEventKind Kind>
void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* parameters,
               gpointer user_data)
{
    auto* listening = static_cast<Listening*>(user_data);
    if (listening->ended || listening->portal != (sender ? sender : ""))
        return;
    // The format string below must match the value's type exactly, so any other signature is
    // dropped before it is unpacked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})")))
        return;
    auto binder = listening->binder.lock();
    if (!binder) {
        listening->ended = true;
        return;
    }
    const char* session = nullptr;
    const char* shortcut = nullptr;
    // The "&" forms borrow from `parameters`: both strings are valid only during this callback.
    g_variant_get(parameters, "(&o&sta{sv})", &session, &shortcut, nullptr, nullptr);
    // Only our own session's shortcuts: another session may name the same identifiers.
    if (binder->bound_session() != std::string_view(session))
        return;
    // An identifier that does not parse as one of ours is ignored.
    if (const auto id = parse_shortcut_id(shortcut))
        listening->events.send(ActivationMessage{*id, Kind});
}

// Signals carry the sender's unique name, not the well-known one, so the owner is looked up for
// on_signal to compare with.
std::expected<std::string, std::string> portal_owner(GDBusConnection* connection)
{
    auto owner = bus::call_session_bus(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", request::kPortalName), G_VARIANT_TYPE("(s)"), std::chrono::milliseconds(-1));
    if (!owner)
        return std::unexpected(std::move(owner.error()));
    const char* name = nullptr;
    g_variant_get(owner->get(), "(&s)", &name);
    return std::string(name);
}

// Both signals on one context of one thread: GDBus queues them there in the
// order the bus delivered them, so a release never overtakes its press.
void listen(std::stop_token stop, bus::SessionBus connection, Listening listening,
            std::promise<std::expected<void, std::string>> ready)
{
    GMainContext* context = g_main_context_new();
    // GDBus delivers a signal on the context that was the thread's default when it was subscribed,
    // so this must come before the subscriptions.
    g_main_context_push_thread_default(context);
    guint subscriptions[2] = {
        g_dbus_connection_signal_subscribe(connection.get(), listening.portal.c_str(), kGlobalShortcutsInterface,
                                           "Activated", request::kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_signal<HotkeyEventKind::Pressed>, &listening, nullptr),
        g_dbus_connection_signal_subscribe(connection.get(), listening.portal.c_str(), kGlobalShortcutsInterface,
                                           "Deactivated", request::kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           on_signal<HotkeyEventKind::Released>, &listening, nullptr),
    };
    // The bus answers in order: once this reply is back, both match rules are in place.
    auto placed =
        bus::call_session_bus(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetId", nullptr, G_VARIANT_TYPE("(s)"), std::chrono::milliseconds(-1));
    // Answers start_portal_backend, which is blocked on the future. After a failure the loop is
    // skipped, but the cleanup below still runs.
    if (placed)
        ready.set_value({});
    else
        ready.set_value(std::unexpected(std::move(placed.error())));
    if (placed) {
        std::atomic<bool> stopped{false};
        // The loop blocks in its iteration, so a stop request has to wake the context; the flag is
        // set first so that the woken loop sees it. If stop was already requested, the callback
        // runs right here and the loop is never entered. `wake` is destroyed at the end of this
        // block, before the context it uses is released.
        std::stop_callback wake(stop, [&] {
            stopped.store(true);
            g_main_context_wakeup(context);
        });
        while (!stopped.load() && !listening.ended && !g_dbus_connection_is_closed(connection.get()))
            g_main_context_iteration(context, TRUE);
    }
    for (const guint id : subscriptions)
        g_dbus_connection_signal_unsubscribe(connection.get(), id);
    // Works off what is still queued while `listening`, which the callbacks point to, and the
    // context exist.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

} // namespace

PortalBackendSession::~PortalBackendSession()
{
    // The stop request must precede the join, which would otherwise wait for a loop that has no
    // reason to end.
    listener_.request_stop();
    listener_.join();
}

std::expected<void, HotkeyError> PortalBackendSession::bind(std::uint32_t id, const Accelerator& accelerator)
{
    // The set is changed whatever follows: if the bind below fails, `id` stays in it and is part
    // of the next bind.
    binder_->set_shortcut(id, accelerator);
    if (!binder_->activated())
        return {};
    auto bound = binder_->bind_registered_shortcuts();
    if (!bound)
        return std::unexpected(std::move(bound.error()));
    return {};
}

std::expected<void, HotkeyError> PortalBackendSession::release(std::uint32_t id)
{
    // An unknown id leaves the set as it was, so the portal is not asked. Removing the last one
    // binds an empty set, which just closes the session.
    if (!binder_->remove_shortcut(id) || !binder_->activated())
        return {};
    auto bound = binder_->bind_registered_shortcuts();
    if (!bound)
        return std::unexpected(std::move(bound.error()));
    return {};
}

void PortalBackendSession::allow_prompts()
{
    activate_portal_binder(binder_);
}

std::expected<std::unique_ptr<PortalBackendSession>, HotkeyError> start_portal_backend(DispatchChannel::Sender events,
                                                                                       PortalBackendParts parts)
{
    // Without a registered identity the portal may still serve us under a guessed one.
    (void)request::register_portal_app_id(parts.bus.get(), parts.identity);
    auto binder = open_global_shortcuts(parts.bus);
    if (!binder)
        return std::unexpected(std::move(binder.error()));
    // Taken from the binder because `parts.bus` may be empty, in which case the binder found the
    // shared connection itself.
    const auto connection = (*binder)->proxy().bus;
    auto owner = portal_owner(connection.get());
    if (!owner)
        return std::unexpected(HotkeyError::failed("GlobalShortcuts portal: " + owner.error()));

    std::promise<std::expected<void, std::string>> ready;
    // The future has to be taken before the promise is moved into the thread's function.
    auto placed = ready.get_future();
    auto listener = ov::core::async::NamedThread::try_start(
        "ov-hotkey-portal-events",
        [connection, listening = Listening{std::move(*owner), *binder, std::move(events)}, ready = std::move(ready)](
            std::stop_token stop) mutable { listen(stop, connection, std::move(listening), std::move(ready)); });
    if (!listener)
        return std::unexpected(HotkeyError::failed(listener.error().message()));
    // Waits for listen() to report whether the bus answered its round trip.
    if (auto in_place = placed.get(); !in_place)
        return std::unexpected(HotkeyError::failed("GlobalShortcuts portal: " + in_place.error()));
    return std::make_unique<PortalBackendSession>(std::move(*binder), std::move(*listener));
}

} // namespace ov::hotkey::portal
