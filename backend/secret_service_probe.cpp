#include "backend/secret_service_probe.hpp"

#include "backend/session_bus.hpp"
#include "core/async/named_thread.hpp"
#include "core/base/owned.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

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

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 600'000));
}

Variant call(GDBusConnection* connection, const char* path, const char* interface, const char* method,
             GVariant* args, const GVariantType* reply_type, GCancellable* cancellable,
             std::chrono::steady_clock::time_point deadline)
{
    return Variant(g_dbus_connection_call_sync(connection, kSecretsName, path, interface, method, args, reply_type,
                                               G_DBUS_CALL_FLAGS_NO_AUTO_START, remaining_ms(deadline), cancellable,
                                               nullptr));
}

// true: the default collection is (still) locked; nothing: the question could not be answered.
std::optional<bool> probe_secret_service(const std::string& bus_address, std::atomic<bool>& unlock_requested,
                                         GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
{
    PrivateConnection connection = open_private_session_bus(bus_address, cancellable);
    if (!connection)
        return std::nullopt;

    Variant reply = call(connection.get(), kDefaultCollection, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
                         G_VARIANT_TYPE("(v)"), cancellable, deadline);
    if (!reply)
        return std::nullopt;
    Variant value(g_variant_get_child_value(reply.get(), 0));
    Variant inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN))
        return std::nullopt;
    if (!g_variant_get_boolean(inner.get()))
        return false;
    if (unlock_requested.exchange(true))
        return true;

    const char* objects[] = {kDefaultCollection};
    Variant unlocked = call(connection.get(), kServicePath, "org.freedesktop.Secret.Service", "Unlock",
                            g_variant_new("(@ao)", g_variant_new_objv(objects, 1)), G_VARIANT_TYPE("(aoo)"),
                            cancellable, deadline);
    // The prompt path is ignored: no prompt is started and nothing waits for one.
    // A request cut off by the deadline leaves the check unfinished rather than locked.
    if (!unlocked) {
        const bool cut_off = g_cancellable_is_cancelled(cancellable) || std::chrono::steady_clock::now() >= deadline;
        return cut_off ? std::nullopt : std::optional(true);
    }
    Variant paths(g_variant_get_child_value(unlocked.get(), 0));
    return g_variant_n_children(paths.get()) == 0;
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
    std::optional<bool> locked;
    {
        Watchdog watchdog(cancellable.get(), deadline);
        locked = probe_secret_service(options.bus_address, unlock_requested, cancellable.get(), deadline);
    }
    // A probe that finished as the deadline passed still counts.
    if (locked)
        return *locked ? KeyringStatus::Locked : KeyringStatus::Unlocked;
    if (g_cancellable_is_cancelled(cancellable.get()) || std::chrono::steady_clock::now() >= deadline)
        return KeyringStatus::TimedOut;
    return KeyringStatus::Missing;
}

} // namespace ov::backend
