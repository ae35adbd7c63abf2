/*
 * Reads the Locked property of the default collection over D-Bus and turns the result into one of
 * four statuses. check_keyring_status fixes one absolute deadline and shares it, with one
 * cancellable, between a watchdog thread and the probe. The probe connects, reads the property
 * and, if the collection is locked, may send one Unlock call; both method calls also get the time
 * still left as their own timeout. The caller's atomic flag is the only state that outlives a
 * check.
 */
#include "backend/secret_service_probe.hpp"

#include "platform/dbus/session_bus.hpp"
#include "core/async/named_thread.hpp"
#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace ov::backend {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kDefaultCollection = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kServicePath = "/org/freedesktop/secrets";

using Cancellable = Owned<GCancellable, g_object_unref>;
using Variant = Owned<GVariant, g_variant_unref>;

// Cancels the probe's calls when the deadline passes first.
class Watchdog {
public:
    Watchdog(GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
        : thread_("ov-keyring-probe", [this, cancellable, deadline](std::stop_token stop) {
              std::unique_lock lock(mutex_);
              // The predicate is constantly false, so the wait returns false at the deadline and
              // on a stop request alike, and a spurious wakeup cannot end it early. Only
              // stop_requested tells the two apart; without it, a probe that ends in time would be
              // cancelled as well.
              if (!cv_.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested())
                  g_cancellable_cancel(cancellable);
          })
    {
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    core::async::NamedThread thread_;   // last: stopped and joined before the rest goes
};

// Rounded up, so a call never gives up before the deadline itself.
int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    // With 0.3 ms left this gives 1, where truncation would give 0. A deadline passed 1 ms ago
    // gives -1, which GDBus reads as "use the default timeout", so the lower clamp turns it into
    // 1.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 600'000));
}

enum class Outcome { Unlocked, Locked, Failed, Unfinished };

// A call cut off by the deadline leaves the check unfinished, whatever else failed.
bool cut_off(const GError* error, GCancellable* cancellable)
{
    // Once the cancellable is cancelled, any failure counts as cut off, even one with an unrelated
    // error or none.
    return g_cancellable_is_cancelled(cancellable) ||
           (error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)));
}

bool cut_off(const ov::platform::dbus::BusError& error, GCancellable* cancellable)
{
    return g_cancellable_is_cancelled(cancellable) || error.is(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           error.is(G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

struct Reply {
    Variant value;
    Owned<GError, g_error_free> error;
};

// Takes over a floating `args`. GDBus reports a reply of another type than `reply_type` as an
// error, so callers may take child 0 of a non-null value without checking the tuple.
Reply call(GDBusConnection* connection, const char* path, const char* interface, const char* method, GVariant* args,
           const GVariantType* reply_type, GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
{
    GError* error = nullptr;
    // The bus may start a keyring that is only activatable; the deadline bounds that too.
    Variant value(g_dbus_connection_call_sync(connection, kSecretsName, path, interface, method, args, reply_type,
                                              G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), cancellable, &error));
    return {std::move(value), Owned<GError, g_error_free>(error)};
}

Outcome probe_secret_service(const std::string& bus_address, std::atomic<bool>& unlock_requested,
                             GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
{
    // A connection of our own, closed when the check ends; found without starting a bus.
    auto connection = ov::platform::dbus::open_private_connection(
        {.address = bus_address, .lookup = ov::platform::dbus::SessionLookup::NoLaunch}, cancellable);
    if (!connection)
        return cut_off(connection.error(), cancellable) ? Outcome::Unfinished : Outcome::Failed;

    Reply reply = call(connection->get(), kDefaultCollection, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
                       cancellable, deadline);
    if (!reply.value)
        return cut_off(reply.error.get(), cancellable) ? Outcome::Unfinished : Outcome::Failed;
    Variant value(g_variant_get_child_value(reply.value.get(), 0));
    // The property arrives boxed: child 0 of the "(v)" tuple is itself a variant, and its content
    // is the value. The box can hold any type, hence the boolean check before reading it.
    Variant inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN))
        return Outcome::Failed;
    if (!g_variant_get_boolean(inner.get()))
        return Outcome::Unlocked;
    // exchange returns the old value: the first check to find the collection locked gets false and
    // goes on. Later checks sharing the flag get true and stop here, even if that first request
    // failed.
    if (unlock_requested.exchange(true))
        return Outcome::Locked;

    const char* objects[] = {kDefaultCollection};
    Reply unlocked =
        call(connection->get(), kServicePath, "org.freedesktop.Secret.Service", "Unlock",
             g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), G_VARIANT_TYPE("(aoo)"), cancellable, deadline);
    // The prompt path is ignored: no prompt is started and nothing waits for one.
    if (!unlocked.value)
        return cut_off(unlocked.error.get(), cancellable) ? Outcome::Unfinished : Outcome::Locked;
    // Child 0 lists the objects unlocked without a prompt. Only one was asked for, so an empty
    // list means it is still locked.
    Variant paths(g_variant_get_child_value(unlocked.value.get(), 0));
    return g_variant_n_children(paths.get()) == 0 ? Outcome::Locked : Outcome::Unlocked;
}

} // namespace

std::string_view to_string(KeyringStatus status)
{
    switch (status) {
    case KeyringStatus::Unlocked:
        return "unlocked";
    case KeyringStatus::Locked:
        return "locked";
    case KeyringStatus::Missing:
        return "missing";
    case KeyringStatus::TimedOut:
        return "timed out";
    }
    return "missing";
}

KeyringStatus check_keyring_status(std::atomic<bool>& unlock_requested, const KeyringProbeOptions& options)
{
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    Cancellable cancellable(g_cancellable_new());
    Outcome outcome = Outcome::Failed;
    {
        // This scope ends the watchdog, joining its thread, before the cancellable it points to is
        // released.
        Watchdog watchdog(cancellable.get(), deadline);
        outcome = probe_secret_service(options.bus_address, unlock_requested, cancellable.get(), deadline);
    }
    // A probe that finished as the deadline passed still counts.
    switch (outcome) {
    case Outcome::Unlocked:
        return KeyringStatus::Unlocked;
    case Outcome::Locked:
        return KeyringStatus::Locked;
    case Outcome::Unfinished:
        return KeyringStatus::TimedOut;
    case Outcome::Failed:
        break;
    }
    return KeyringStatus::Missing;
}

} // namespace ov::backend
