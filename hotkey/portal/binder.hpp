#pragma once

// The shared state of binding hotkeys as GlobalShortcuts portal shortcuts: the
// hotkeys to bind, the portal session that holds them, and the one exchange
// that replaces that session by a new one with the current set.

#include "hotkey/accelerator.hpp"
#include "hotkey/desktop_binder.hpp"
#include "hotkey/hotkey_error.hpp"
#include "hotkey/portal/shortcuts.hpp"
#include "platform/dbus/session_bus.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey::portal {

inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

struct GlobalShortcutsProxy {
    ov::platform::dbus::SessionBus bus;
    std::uint32_t version = 0;
};

// The shortcut identifiers the desktop left without a key.
using KeylessList = std::vector<std::string>;

// Replaces `session` (closed first, whatever the answer) by a new portal
// session holding exactly `shortcuts`; an empty list leaves none. Blocks until
// the portal answered both requests. A failed bind closes the session it made.
std::expected<KeylessList, HotkeyError> bind_portal_shortcuts(std::optional<std::string>& session,
                                                              const std::vector<PortalShortcut>& shortcuts,
                                                              const GlobalShortcutsProxy& proxy);

class PortalBinder {
public:
    explicit PortalBinder(GlobalShortcutsProxy proxy) : proxy_(std::move(proxy)) {}
    PortalBinder(const PortalBinder&) = delete;
    PortalBinder& operator=(const PortalBinder&) = delete;

    // False when `id` already held an equal accelerator.
    bool set_shortcut(std::uint32_t id, Accelerator accelerator);
    // False when `id` held nothing.
    bool remove_shortcut(std::uint32_t id);
    bool has_shortcuts() const;
    // The identifiers of the current set, by registration id.
    std::vector<std::string> portal_shortcut_ids() const;

    // Binds the current set in one exchange, one bind at a time.
    std::expected<KeylessList, HotkeyError> bind_registered_shortcuts();

    // The session the last bind left, as the portal names it in its signals.
    std::optional<std::string> bound_session() const;

    const GlobalShortcutsProxy& proxy() const { return proxy_; }

    // Binding in the background is allowed from the first call on; true for that call only.
    bool activate() { return !activated_.exchange(true); }
    bool activated() const { return activated_.load(); }
    void set_kde(bool kde) { is_kde_.store(kde); }
    bool is_kde() const { return is_kde_.load(); }
    // True for the first caller only: the KDE reset runs once per binder.
    bool take_kde_check() { return !kde_checked_.exchange(true); }

private:
    std::vector<PortalShortcut> shortcut_list() const;

    const GlobalShortcutsProxy proxy_;
    mutable std::mutex shortcuts_mutex_;
    std::map<std::uint32_t, Accelerator> shortcuts_;
    // Held for a whole bind; taken before `shortcuts_mutex_`, never after.
    std::mutex session_mutex_;
    std::optional<std::string> session_;
    mutable std::mutex bound_mutex_;
    std::optional<std::string> bound_;
    std::atomic<bool> activated_{false};
    std::atomic<bool> kde_checked_{false};
    std::atomic<bool> is_kde_{false};
};

// Opens the GlobalShortcuts interface on `bus` (the shared portal connection
// when null) and reads its version; a Backend error "GlobalShortcuts portal: …".
std::expected<std::shared_ptr<PortalBinder>, HotkeyError>
open_global_shortcuts(ov::platform::dbus::SessionBus bus = nullptr);

// One background bind: the KDE reset on the first run in KDE mode, the bind,
// the check of its outcome, and the log line the user should see.
void run_portal_bind(const std::shared_ptr<PortalBinder>& binder);

// Runs `run_portal_bind` on a new thread `ov-hotkey-portal-bind`; not waited for.
void start_portal_bind_thread(std::shared_ptr<PortalBinder> binder);

// The route of the input-device backend: bindings go to the binder's set and
// are bound in the background once the binder is activated.
class PortalRoute final : public DesktopBinder {
public:
    explicit PortalRoute(std::shared_ptr<PortalBinder> binder) : binder_(std::move(binder)) {}
    bool bind(std::uint32_t id, Accelerator accelerator) override;
    void release(std::uint32_t id) override;
    void allow_prompts() override;
    const std::shared_ptr<PortalBinder>& binder() const { return binder_; }

private:
    std::shared_ptr<PortalBinder> binder_;
};

// Lets a binder start binding: the first call starts a bind of a non-empty set.
void activate_portal_binder(const std::shared_ptr<PortalBinder>& binder);

// The route for the input-device backend: registers the application's identity
// on the shared portal connection and opens the interface; the reason
// ("GlobalShortcuts portal: …") when it cannot.
std::expected<std::shared_ptr<DesktopBinder>, std::string> open_portal_route(bool kde);

} // namespace ov::hotkey::portal
