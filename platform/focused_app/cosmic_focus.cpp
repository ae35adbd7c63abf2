/*
 * Asks a Wayland compositor which toplevel window is active, using the foreign-toplevel list
 * together with COSMIC's toplevel-info protocol. The list announces windows with their app id and
 * title, and for each one a cosmic handle is requested, whose state events tell whether it is
 * activated. Listeners gather both streams into one ToplevelInfo per window inside a tracker that
 * lives for a single query. The query alternates between dispatching queued events, looking for a
 * match and reading the socket until it finds one, fails or runs out of time.
 */
#include "platform/focused_app/cosmic_focus.hpp"

#include "cosmic-toplevel-info-unstable-v1-client-protocol.h"
#include "ext-foreign-toplevel-list-v1-client-protocol.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace ov::platform::focused_app {
namespace {

// Filled from two sources: the foreign handle gives the texts, the cosmic handle the activation,
// and either one can mark it closed. The events come separately, so a field may still be unset
// when it is looked at.
struct ToplevelInfo {
    std::optional<std::string> app_id;
    std::optional<std::string> title;
    bool activated = false;
    bool closed = false;
};

// The name is the registry's number for the object, needed to bind it; the version is the highest
// the compositor offers.
struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

// The state of one query; dropping it closes the connection.
struct CosmicToplevelTracker {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::optional<Global> info_global, list_global;
    zcosmic_toplevel_info_v1* info = nullptr;
    ext_foreign_toplevel_list_v1* list = nullptr;
    std::unordered_map<ext_foreign_toplevel_handle_v1*, ToplevelInfo> toplevels;
    std::vector<zcosmic_toplevel_handle_v1*> cosmic_handles;

    // Proxies go before the display they belong to, and disconnecting comes last. Each pointer is
    // checked because the query can return early with only some of them made.
    ~CosmicToplevelTracker()
    {
        for (auto* handle : cosmic_handles)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
        for (auto& [handle, _] : toplevels)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
        if (info)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(info));
        if (list)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(list));
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Null for an unknown handle; the listeners then ignore the event.
    ToplevelInfo* find(ext_foreign_toplevel_handle_v1* handle)
    {
        const auto found = toplevels.find(handle);
        return found == toplevels.end() ? nullptr : &found->second;
    }

    // An activated window counts only once its app id is known, so the query keeps reading when
    // the state arrives first. The title is not waited for.
    const std::pair<ext_foreign_toplevel_handle_v1* const, ToplevelInfo>* chosen() const
    {
        for (const auto& entry : toplevels)
            if (entry.second.activated && !entry.second.closed && entry.second.app_id && !entry.second.app_id->empty())
                return &entry;
        return nullptr;
    }
};

// An empty text is stored as absent, so an app id that is cleared stops the window from being
// chosen.
std::optional<std::string> text_or_absent(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    return std::string(text);
}

CosmicToplevelTracker& tracker_of(void* data)
{
    return *static_cast<CosmicToplevelTracker*>(data);
}

const wl_registry_listener kRegistry{
    .global =
        [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
            auto& tracker = tracker_of(data);
            // Globals are only noted here and bound later, because the info object has to exist
            // before the list starts announcing windows.
            if (std::strcmp(interface, zcosmic_toplevel_info_v1_interface.name) == 0)
                tracker.info_global = Global{name, version};
            else if (std::strcmp(interface, ext_foreign_toplevel_list_v1_interface.name) == 0)
                tracker.list_global = Global{name, version};
        },
    .global_remove = [](void*, wl_registry*, std::uint32_t) {},
};

// A cosmic handle's events reach the toplevel it was asked for.
struct CosmicHandleData {
    // Both pointers are borrowed. The toplevel serves as the key into the tracker's map, so an
    // event for an entry that is not there is dropped.
    CosmicToplevelTracker* tracker;
    ext_foreign_toplevel_handle_v1* toplevel;
};

const zcosmic_toplevel_handle_v1_listener kCosmicHandle{
    .closed =
        [](void* data, zcosmic_toplevel_handle_v1*) {
            auto& link = *static_cast<CosmicHandleData*>(data);
            if (auto* info = link.tracker->find(link.toplevel))
                info->closed = true;
        },
    .done = [](void*, zcosmic_toplevel_handle_v1*) {},
    .title = [](void*, zcosmic_toplevel_handle_v1*, const char*) {},
    .app_id = [](void*, zcosmic_toplevel_handle_v1*, const char*) {},
    .output_enter = [](void*, zcosmic_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zcosmic_toplevel_handle_v1*, wl_output*) {},
    .workspace_enter = [](void*, zcosmic_toplevel_handle_v1*, void*) {},
    .workspace_leave = [](void*, zcosmic_toplevel_handle_v1*, void*) {},
    .state =
        [](void* data, zcosmic_toplevel_handle_v1*, wl_array* states) {
            auto& link = *static_cast<CosmicHandleData*>(data);
            auto* info = link.tracker->find(link.toplevel);
            if (!info)
                return;
            // wl_array counts bytes: a size of 8 holds two 32-bit states. The flag is assigned,
            // not just raised, so a list without the activated state clears it again.
            const auto* begin = static_cast<const std::uint32_t*>(states->data);
            const auto* end = begin + states->size / sizeof(std::uint32_t);
            info->activated = std::find(begin, end, ZCOSMIC_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) != end;
        },
    .geometry = [](void*, zcosmic_toplevel_handle_v1*, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) {},
    .ext_workspace_enter = [](void*, zcosmic_toplevel_handle_v1*, void*) {},
    .ext_workspace_leave = [](void*, zcosmic_toplevel_handle_v1*, void*) {},
};

const ext_foreign_toplevel_handle_v1_listener kForeignHandle{
    .closed =
        [](void* data, ext_foreign_toplevel_handle_v1* handle) {
            if (auto* info = tracker_of(data).find(handle))
                info->closed = true;
        },
    .done = [](void*, ext_foreign_toplevel_handle_v1*) {},
    .title =
        [](void* data, ext_foreign_toplevel_handle_v1* handle, const char* title) {
            if (auto* info = tracker_of(data).find(handle))
                info->title = text_or_absent(title);
        },
    .app_id =
        [](void* data, ext_foreign_toplevel_handle_v1* handle, const char* app_id) {
            if (auto* info = tracker_of(data).find(handle))
                info->app_id = text_or_absent(app_id);
        },
    .identifier = [](void*, ext_foreign_toplevel_handle_v1*, const char*) {},
};

const ext_foreign_toplevel_list_v1_listener kList{
    .toplevel =
        [](void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle) {
            auto& tracker = tracker_of(data);
            // The entry is stored before either listener is attached, so that their events find
            // it.
            tracker.toplevels.emplace(handle, ToplevelInfo{});
            ext_foreign_toplevel_handle_v1_add_listener(handle, &kForeignHandle, &tracker);
            // Needs tracker.info, which is why the query binds the info object before the list.
            auto* cosmic = zcosmic_toplevel_info_v1_get_cosmic_toplevel(tracker.info, handle);
            tracker.cosmic_handles.push_back(cosmic);
            // Freed with the handle's proxy data at the end of the query.
            zcosmic_toplevel_handle_v1_add_listener(cosmic, &kCosmicHandle, new CosmicHandleData{&tracker, handle});
        },
    .finished = [](void*, ext_foreign_toplevel_list_v1*) {},
};

const zcosmic_toplevel_info_v1_listener kInfo{
    .toplevel =
        [](void*, zcosmic_toplevel_info_v1*, zcosmic_toplevel_handle_v1* handle) {
            // The event creates a proxy on our side, which has to be destroyed here since nothing
            // else keeps it.
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle)); // announced the old way: not tracked
        },
    .finished = [](void*, zcosmic_toplevel_info_v1*) {},
    .done = [](void*, zcosmic_toplevel_info_v1*) {},
};

// Whole milliseconds left, rounded down; none once the deadline has passed.
int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    // With 0.6 ms left the result is also 0, which makes poll return at once instead of waiting.
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

// Waits for the socket and reads what came; false on a time-out or any error.
bool read_events(wl_display* display, std::chrono::steady_clock::time_point deadline)
{
    // libwayland refuses to prepare a read while events are still queued. Returning true sends the
    // caller round its loop to dispatch them.
    if (wl_display_prepare_read(display) != 0)
        return true; // events are queued already: dispatch them first
    // Requests are buffered on our side; without a flush the compositor might never see what we
    // are about to wait for.
    wl_display_flush(display);
    pollfd wait{.fd = wl_display_get_fd(display), .events = POLLIN, .revents = 0};
    for (;;) {
        const int ready = ::poll(&wait, 1, remaining_ms(deadline));
        // A signal interrupted the wait. The time left is worked out afresh, so interruptions do
        // not extend the deadline.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // A prepared read must end in either a read or a cancel, or other readers of this
            // display would block.
            wl_display_cancel_read(display);
            return false;
        }
        // This only moves events into the queue; the listeners run at the caller's next dispatch.
        return wl_display_read_events(display) == 0;
    }
}

} // namespace

std::optional<CosmicActiveToplevel> query_cosmic_active_toplevel()
{
    // Listeners keep this address as their data, so the tracker stays in this frame for the whole
    // query.
    CosmicToplevelTracker tracker;
    tracker.display = wl_display_connect(nullptr);
    if (!tracker.display)
        return std::nullopt;
    tracker.registry = wl_display_get_registry(tracker.display);
    wl_registry_add_listener(tracker.registry, &kRegistry, &tracker);
    // The round trip returns after the compositor has handled the registry request, so the globals
    // it offers have been announced by then.
    if (wl_display_roundtrip(tracker.display) < 0)
        return std::nullopt;
    // get_cosmic_toplevel, which links a listed window to its cosmic handle, needs version 2.
    // Without it or the list there is no way to match the two.
    if (!tracker.info_global || tracker.info_global->version < 2 || !tracker.list_global)
        return std::nullopt;
    // Binding above the offered version is a protocol error, and above 3 is not asked for: an
    // offer of 2 binds 2, an offer of 5 binds 3.
    tracker.info = static_cast<zcosmic_toplevel_info_v1*>(
        wl_registry_bind(tracker.registry, tracker.info_global->name, &zcosmic_toplevel_info_v1_interface,
                         std::min<std::uint32_t>(tracker.info_global->version, 3)));
    zcosmic_toplevel_info_v1_add_listener(tracker.info, &kInfo, &tracker);
    tracker.list = static_cast<ext_foreign_toplevel_list_v1*>(
        wl_registry_bind(tracker.registry, tracker.list_global->name, &ext_foreign_toplevel_list_v1_interface, 1));
    ext_foreign_toplevel_list_v1_add_listener(tracker.list, &kList, &tracker);

    const auto deadline = std::chrono::steady_clock::now() + kCosmicQueryLimit;
    std::optional<CosmicActiveToplevel> found;
    for (;;) {
        // Dispatching comes before the check and the check before the deadline, so events read in
        // the last round are still considered.
        if (wl_display_dispatch_pending(tracker.display) < 0)
            break;
        if (const auto* entry = tracker.chosen()) {
            found = CosmicActiveToplevel{*entry->second.app_id, entry->second.title};
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline || !read_events(tracker.display, deadline))
            break;
    }
    // Destroying a proxy does not free its user data, so the links are deleted while the proxies
    // can still be asked for them. No event is dispatched after this point; the tracker's
    // destructor then destroys the proxies. The earlier returns happen before a handle exists.
    for (auto* handle : tracker.cosmic_handles)
        delete static_cast<CosmicHandleData*>(wl_proxy_get_user_data(reinterpret_cast<wl_proxy*>(handle)));
    if (!found)
        return std::nullopt;
    // The check runs on the normalized id. When normalization yields nothing, the placeholder
    // cannot match, so the window is still reported.
    const std::string key = ov::core::desktop::normalize_app_id(found->app_id).value_or("unknown-application");
    if (key.find("orvane") != std::string::npos)
        return std::nullopt; // our own window
    return found;
}

std::optional<FocusedApp> cosmic_focused_app(const EntryLookup& lookup)
{
    const auto toplevel = query_cosmic_active_toplevel();
    if (!toplevel)
        return std::nullopt;
    // The app id takes the place of the window class, and the entry lookup is left to
    // build_focused_app.
    return build_focused_app(WindowIdentity{.window_class = toplevel->app_id, .title = toplevel->title}, lookup);
}

} // namespace ov::platform::focused_app
