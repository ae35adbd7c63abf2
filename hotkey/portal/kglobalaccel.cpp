/*
 * Asks KDE's global-shortcut service over D-Bus which shortcut identifiers have no key, and
 * removes identifiers from it. Both public functions open one private connection, then make one
 * call per identifier and read the typed reply. They treat failure differently: the query gives up
 * its whole answer at the first failed call, while the reset passes over that identifier and goes
 * on.
 */
#include "hotkey/portal/kglobalaccel.hpp"

#include "core/base/owned.hpp"
#include "platform/dbus/session_bus.hpp"

#include <gio/gio.h>

#include <chrono>

namespace ov::hotkey::portal {

namespace {

constexpr const char* kName = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr auto kNoLimit = std::chrono::milliseconds(-1);

using Connection = ov::platform::dbus::PrivateConnection;

// A failed open becomes an empty connection, so the callers need just one test before their loops.
Connection new_connection()
{
    auto bus = ov::platform::dbus::open_private_connection();
    return bus ? std::move(*bus) : Connection();
}

// Expects a reply of type "(a(ai))": a list of sequences, each holding an array of codes. One code
// other than 0 anywhere is enough. A reply with [0, 0] and [75, 0] has a key; one with just [0,
// 0], or with no sequences, has none.
bool has_key(GVariant* reply)
{
    GVariant* sequences = g_variant_get_child_value(reply, 0);
    bool found = false;
    GVariantIter outer;
    g_variant_iter_init(&outer, sequences);
    while (GVariant* sequence = g_variant_iter_next_value(&outer)) {
        GVariant* codes = g_variant_get_child_value(sequence, 0);
        gsize count = 0;
        const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(codes, &count, sizeof(gint32)));
        for (gsize i = 0; i < count; ++i)
            found = found || values[i] != 0;
        // `values` points into `codes`, so this reference can go only after the loop has read
        // them.
        g_variant_unref(codes);
        g_variant_unref(sequence);
    }
    g_variant_unref(sequences);
    return found;
}

} // namespace

std::optional<std::vector<std::string>> query_kglobalaccel_keys(const std::vector<std::string>& ids)
{
    auto bus = new_connection();
    if (!bus)
        return std::nullopt;
    std::vector<std::string> keyless;
    for (const auto& id : ids) {
        // The array has no closing null pointer, so its length 4 is passed on explicitly below.
        const char* action[] = {kKdeComponent, id.c_str(), "", ""};
        auto reply = ov::platform::dbus::call_session_bus(bus.get(), kName, kPath, kInterface, "shortcutKeys",
                                                          g_variant_new("(@as)", g_variant_new_strv(action, 4)),
                                                          G_VARIANT_TYPE("(a(ai))"), kNoLimit);
        // A partial list would make the identifiers not yet asked about look as if they had keys,
        // so it is dropped.
        if (!reply)
            return std::nullopt;
        if (!has_key(reply->get()))
            keyless.push_back(id);
    }
    return keyless;
}

std::vector<std::string> reset_keyless_kde_shortcuts(const std::vector<std::string>& ids)
{
    std::vector<std::string> reset;
    auto bus = new_connection();
    if (!bus)
        return reset;
    for (const auto& id : ids) {
        auto reply = ov::platform::dbus::call_session_bus(bus.get(), kName, kPath, kInterface, "unregister",
                                                          g_variant_new("(ss)", kKdeComponent, id.c_str()),
                                                          G_VARIANT_TYPE("(b)"), kNoLimit);
        // Stays FALSE when the call fails, so an unanswered identifier is not reported as reset.
        gboolean removed = FALSE;
        if (reply)
            g_variant_get(reply->get(), "(b)", &removed);
        if (removed)
            reset.push_back(id);
    }
    return reset;
}

} // namespace ov::hotkey::portal
