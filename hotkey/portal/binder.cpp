/*
 * Keeps the set of wanted shortcuts and brings the portal in line with it. A change only edits the
 * set; a bind then replaces the portal session with a new one that holds the whole set.
 * PortalRoute and the first activation run binds on background threads, which log the outcome,
 * while direct callers of bind_registered_shortcuts get the error back. The set, the session in
 * work and the published session each have their own mutex, so edits and signal checks do not wait
 * for a bind in progress.
 */
#include "hotkey/portal/binder.hpp"
#include "core/base/error.hpp"

#include "core/async/named_thread.hpp"
#include "core/log/log.hpp"
#include "hotkey/portal/kglobalaccel.hpp"
#include "platform/dbus/portal_app_id.hpp"
#include "platform/dbus/portal_request.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <list>

namespace ov::hotkey::portal {

namespace bus = ov::platform::dbus;
namespace request = ov::platform::dbus;

namespace {

const ov::log::Logger& portal_log()
{
    static const auto logger = ov::log::get("ov_hotkey::backend::portal");
    return *logger;
}

HotkeyError portal_error(std::string_view text)
{
    return HotkeyError::failed(fmt::format("GlobalShortcuts portal: {}", text));
}

// The answer to a failed Close changes nothing: the session is gone for us either way.
void close_session(const GlobalShortcutsProxy& proxy, const std::string& session)
{
    (void)bus::call_session_bus(proxy.bus.get(), request::kPortalName, session.c_str(),
                                "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                                std::chrono::milliseconds(-1));
}

std::expected<std::string, std::string> create_session(const GlobalShortcutsProxy& proxy)
{
    auto results = request::call_portal_request(
        proxy.bus.get(), kGlobalShortcutsInterface, "CreateSession", [](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            // Two separate tokens: the one above names this request, this one the session that
            // outlives it.
            const std::string session_token = request::portal_handle_token();
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token.c_str()));
            return g_variant_new("(a{sv})", &options);
        });
    if (!results)
        return std::unexpected(std::move(results.error()));
    // The standard says a string; some portals send an object path.
    const char* handle = nullptr;
    if (!g_variant_lookup(results->get(), "session_handle", "&s", &handle) &&
        !g_variant_lookup(results->get(), "session_handle", "&o", &handle))
        return std::unexpected(std::string("no session handle in the portal's answer"));
    // The handle is later sent as an object path in BindShortcuts and used as the path for Close,
    // and GLib demands valid syntax for both.
    if (!g_variant_is_object_path(handle))
        return std::unexpected(fmt::format("session handle {} is not an object path", handle));
    // Copied, because `handle` points into `results`, which ends with this function.
    return std::string(handle);
}

// Returns a floating reference; the "@" in the caller's format string takes it over, so nobody
// unrefs it separately.
GVariant* shortcuts_variant(const std::vector<PortalShortcut>& shortcuts)
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& shortcut : shortcuts) {
        GVariantBuilder entry;
        g_variant_builder_init(&entry, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&entry, "{sv}", "description", g_variant_new_string(shortcut.description.c_str()));
        // Without a preferred trigger the property is left out altogether instead of being sent
        // empty.
        if (shortcut.preferred_trigger)
            g_variant_builder_add(&entry, "{sv}", "preferred_trigger",
                                  g_variant_new_string(shortcut.preferred_trigger->c_str()));
        g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &entry);
    }
    return g_variant_builder_end(&list);
}

// Collects the identifiers the portal bound without a key. An answer with no "shortcuts" list
// yields an empty result, which callers treat as nothing keyless.
KeylessList keyless_in(GVariant* results)
{
    KeylessList keyless;
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    if (!bound)
        return keyless;
    GVariantIter iter;
    g_variant_iter_init(&iter, bound);
    const char* id = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        // A failed lookup leaves `trigger` untouched, so a missing description counts as keyless
        // just like an empty one.
        const char* trigger = "";
        g_variant_lookup(properties, "trigger_description", "&s", &trigger);
        if (*trigger == '\0')
            keyless.emplace_back(id);
        // "@a{sv}" hands out a new reference on each turn. `trigger` borrows from it and must not
        // be used after this.
        g_variant_unref(properties);
    }
    g_variant_unref(bound);
    return keyless;
}

// The bind threads: each holds a share of its binder, so none may be joined by
// a binder; they are reaped here as they end, and waited for at exit.
class BindThreads {
public:
    ~BindThreads() { join_all(); }

    void start(std::shared_ptr<PortalBinder> binder)
    {
        // Finished threads are removed on each start, so the list does not grow with the number of
        // binds.
        std::lock_guard lock(mutex_);
        reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto started = ov::core::async::NamedThread::try_start("ov-hotkey-portal-bind",
                                                               [binder = std::move(binder), done]() mutable {
                                                                   run_portal_bind(binder);
                                                                   // The binder share goes before `done` is set: a
                                                                   // thread that reap() picks up has no binder work
                                                                   // left, so removing it hardly waits.
                                                                   binder.reset();
                                                                   done->store(true);
                                                               });
        // No thread, no bind: the next change of the set tries again.
        if (started)
            threads_.push_back({std::move(*started), std::move(done)});
    }

    void join_all()
    {
        // The list is emptied under the lock but destroyed outside it, so a concurrent start() is
        // not held up while the threads end.
        std::list<Entry> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        threads.clear();
    }

private:
    struct Entry {
        ov::core::async::NamedThread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void reap()
    {
        threads_.remove_if([](const Entry& entry) { return entry.done->load(); });
    }

    std::mutex mutex_;
    std::list<Entry> threads_;
};

BindThreads& bind_threads()
{
    // One list for the process, shared by all binders and destroyed at exit, which waits for the
    // threads still running.
    static BindThreads threads;
    return threads;
}

} // namespace

std::expected<KeylessList, HotkeyError> bind_portal_shortcuts(std::optional<std::string>& session,
                                                              const std::vector<PortalShortcut>& shortcuts,
                                                              const GlobalShortcutsProxy& proxy)
{
    // The old session is closed and `session` emptied before anything can fail, so every error
    // below leaves the caller without a session rather than with a closed one.
    if (auto old = std::exchange(session, std::nullopt))
        close_session(proxy, *old);
    // An empty set needs no session, so closing the old one was the whole job.
    if (shortcuts.empty())
        return KeylessList{};
    auto created = create_session(proxy);
    if (!created)
        return std::unexpected(portal_error(created.error()));
    auto results = request::call_portal_request(
        proxy.bus.get(), kGlobalShortcutsInterface, "BindShortcuts", [&](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            return g_variant_new("(o@a(sa{sv})sa{sv})", created->c_str(), shortcuts_variant(shortcuts), "", &options);
        });
    if (!results) {
        // An open session of ours would keep whatever the portal bound into it.
        close_session(proxy, *created);
        return std::unexpected(portal_error(results.error()));
    }
    // Stored only after the portal accepted the bind; `created` was needed until here for the
    // request and the cleanup.
    session = std::move(*created);
    return keyless_in(results->get());
}

// Tells whether the set changed, which PortalRoute uses to decide on a new bind: giving id 1 the
// same accelerator twice returns true, then false.
bool PortalBinder::set_shortcut(std::uint32_t id, Accelerator accelerator)
{
    std::lock_guard lock(shortcuts_mutex_);
    auto [entry, added] = shortcuts_.try_emplace(id, accelerator);
    if (added)
        return true;
    if (entry->second == accelerator)
        return false;
    entry->second = std::move(accelerator);
    return true;
}

bool PortalBinder::remove_shortcut(std::uint32_t id)
{
    std::lock_guard lock(shortcuts_mutex_);
    return shortcuts_.erase(id) > 0;
}

bool PortalBinder::has_shortcuts() const
{
    std::lock_guard lock(shortcuts_mutex_);
    return !shortcuts_.empty();
}

std::vector<PortalShortcut> PortalBinder::shortcut_list() const
{
    // The list is a copy made under the lock, so the slow portal calls that use it do not hold up
    // changes to the set.
    std::lock_guard lock(shortcuts_mutex_);
    std::vector<PortalShortcut> list;
    for (const auto& [id, accelerator] : shortcuts_)
        list.push_back(portal_shortcut(id, accelerator));
    return list;
}

std::vector<std::string> PortalBinder::portal_shortcut_ids() const
{
    std::vector<std::string> ids;
    for (auto& shortcut : shortcut_list())
        ids.push_back(std::move(shortcut.id));
    return ids;
}

std::expected<KeylessList, HotkeyError> PortalBinder::bind_registered_shortcuts()
{
    // Held through all portal calls, so binds run one after another. The list is read after the
    // lock is taken: a bind that had to wait uses the newest set, not the one that triggered it.
    std::lock_guard lock(session_mutex_);
    const auto list = shortcut_list();
    auto result = bind_portal_shortcuts(session_, list, proxy_);
    // A second mutex publishes the result. The listener asks bound_session() on each signal and
    // must not wait for a bind that may have a dialog open. A failed bind leaves `session_` empty,
    // so signals then match nothing.
    std::lock_guard bound(bound_mutex_);
    bound_ = session_;
    return result;
}

std::optional<std::string> PortalBinder::bound_session() const
{
    std::lock_guard lock(bound_mutex_);
    return bound_;
}

std::expected<std::shared_ptr<PortalBinder>, HotkeyError> open_global_shortcuts(bus::SessionBus connection)
{
    if (!connection)
        connection = bus::get_session_bus();
    if (!connection)
        return std::unexpected(portal_error("no session bus"));
    // Reading the version also proves that the portal offers this interface; if the call fails, no
    // binder is made.
    auto version = bus::call_session_bus(connection.get(), request::kPortalName, request::kPortalPath,
                                         "org.freedesktop.DBus.Properties", "Get",
                                         g_variant_new("(ss)", kGlobalShortcutsInterface, "version"),
                                         G_VARIANT_TYPE("(v)"), std::chrono::milliseconds(-1));
    if (!version)
        return std::unexpected(portal_error(version.error()));
    GVariant* value = nullptr;
    g_variant_get(version->get(), "(v)", &value);
    // "(v)" unpacks the inner value with a reference of its own, released here on every return.
    const Owned<GVariant, g_variant_unref> owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return std::unexpected(portal_error("the interface's version is not a number"));
    return std::make_shared<PortalBinder>(GlobalShortcutsProxy{std::move(connection), g_variant_get_uint32(value)});
}

// Body of a bind thread. It has no caller to report to, so success, failure and missing keys end
// in the log.
void run_portal_bind(const std::shared_ptr<PortalBinder>& binder)
{
    const bool kde = binder->is_kde();
    if (kde && binder->take_kde_check()) {
        // If kglobalaccel gives no answer, the list is empty and nothing is reset.
        const auto keyless = query_kglobalaccel_keys(binder->portal_shortcut_ids()).value_or(KeylessList{});
        const auto reset = reset_keyless_kde_shortcuts(keyless);
        if (!reset.empty())
            portal_log().info("Desktop shortcut {} had no key in System Settings; asking again", quoted_list(reset));
    }
    auto bound = binder->bind_registered_shortcuts();
    const auto ids = binder->portal_shortcut_ids();
    if (!bound) {
        portal_log().warn("Hotkey not bound through the desktop portal ({}); it also reaches the focused app [{}]",
                          to_string(bound.error()), ov::Code::Hk01);
        return;
    }
    // On KDE the answer of kglobalaccel replaces the portal's own list of keyless shortcuts;
    // without an answer the portal's list stands.
    KeylessList keyless = std::move(*bound);
    if (kde)
        if (auto answer = query_kglobalaccel_keys(ids))
            keyless = std::move(*answer);
    // With no shortcuts the bind only closed the session, so there is nothing to announce.
    if (ids.empty())
        return;
    if (keyless.empty())
        portal_log().info("Hotkey bound through the desktop portal; it no longer reaches the focused app");
    else
        portal_log().warn("Desktop shortcut {} has no key in System Settings; the hotkey also reaches the focused app "
                          "[{}]",
                          quoted_list(keyless), ov::Code::Hk01);
}

void start_portal_bind_thread(std::shared_ptr<PortalBinder> binder)
{
    bind_threads().start(std::move(binder));
}

bool PortalRoute::bind(std::uint32_t id, Accelerator accelerator)
{
    // Accepted are accelerators with a key that is not one of these mouse buttons and modifiers
    // that fit either side. Right Alt+Space, for example, is refused because of its side.
    const bool bindable =
        accelerator.key && *accelerator.key != kMouseMiddle && *accelerator.key != kMouseSide &&
        *accelerator.key != kMouseExtra &&
        std::ranges::all_of(accelerator.modifiers, [](const Modifier& m) { return m.side == ModifierSide::Either; });
    if (!bindable) {
        // Drops what `id` was bound to before; otherwise the old combination would stay active
        // under a refused new one.
        release(id);
        return false;
    }
    // The set is changed first and activation checked second, the reverse of
    // activate_portal_binder. When both run at once, at least one sees the other's step and starts
    // the bind. An unchanged accelerator starts none.
    if (binder_->set_shortcut(id, std::move(accelerator)) && binder_->activated())
        start_portal_bind_thread(binder_);
    return true;
}

void PortalRoute::release(std::uint32_t id)
{
    // Removing the last shortcut also starts a bind, which closes the session.
    if (binder_->remove_shortcut(id) && binder_->activated())
        start_portal_bind_thread(binder_);
}

void PortalRoute::allow_prompts()
{
    activate_portal_binder(binder_);
}

// Here a failed registration of the app id is an error, while start_portal_backend carries on
// without it.
std::expected<std::shared_ptr<DesktopBinder>, std::string> open_portal_route(bool kde)
{
    if (auto registered = request::register_portal_app_id(nullptr); !registered)
        return std::unexpected(fmt::format("GlobalShortcuts portal: app id not registered ({})", registered.error()));
    auto binder = open_global_shortcuts();
    if (!binder)
        return std::unexpected(binder.error().detail);
    (*binder)->set_kde(kde);
    return std::make_shared<PortalRoute>(std::move(*binder));
}

void activate_portal_binder(const std::shared_ptr<PortalBinder>& binder)
{
    // activate() comes first so that it takes effect even with an empty set; shortcuts added later
    // then start their own bind.
    if (binder->activate() && binder->has_shortcuts())
        start_portal_bind_thread(binder);
}

} // namespace ov::hotkey::portal
