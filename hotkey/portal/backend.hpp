#pragma once

// The backend that takes its key events from the desktop alone: the hotkeys are
// bound as GlobalShortcuts portal shortcuts, and the portal's Activated and
// Deactivated signals become presses and releases on the start's channel.

#include "core/async/named_thread.hpp"
#include "hotkey/backend.hpp"
#include "hotkey/dispatcher.hpp"
#include "hotkey/portal/binder.hpp"
#include "platform/dbus/portal_app_id.hpp"

#include <memory>

namespace ov::hotkey::portal {

struct PortalBackendParts {
    ov::platform::dbus::SessionBus bus{}; // none: the shared portal connection
    ov::platform::dbus::AppIdSurroundings identity{};
};

class PortalBackendSession final : public BackendSession {
public:
    PortalBackendSession(std::shared_ptr<PortalBinder> binder, ov::core::async::NamedThread listener)
        : binder_(std::move(binder)),
          listener_(std::move(listener))
    {
    }
    // Stops the listener before the binder goes.
    ~PortalBackendSession() override;

    // Adds `id` to the set. Before the prompts are allowed nothing more: the
    // desktop's dialogs wait for the first-run pages. After, the whole set is
    // bound again at once and the portal's failure fails the registration.
    std::expected<void, HotkeyError> bind(std::uint32_t id, const Accelerator& accelerator) override;
    std::expected<void, HotkeyError> release(std::uint32_t id) override;
    // Binds the set in the background, the first time only.
    void allow_prompts() override;

    const std::shared_ptr<PortalBinder>& binder() const { return binder_; }

private:
    std::shared_ptr<PortalBinder> binder_;
    ov::core::async::NamedThread listener_;
};

// Registers the application's identity (a failure is dropped), opens the
// GlobalShortcuts interface and starts the listener `ov-hotkey-portal-events`.
// Blocks until the portal answered and the listener's subscriptions are in place.
std::expected<std::unique_ptr<PortalBackendSession>, HotkeyError> start_portal_backend(DispatchChannel::Sender events,
                                                                                       PortalBackendParts parts = {});

} // namespace ov::hotkey::portal
