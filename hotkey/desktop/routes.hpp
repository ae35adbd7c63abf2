#pragma once

// The two desktop-level routes that are not the GlobalShortcuts portal: the
// GNOME Shell helper extension over the session bus, and Hyprland or sway
// bindings with their guards and reload watcher.

#include "core/base/owned.hpp"
#include "platform/dbus/session_bus.hpp"
#include "hotkey/desktop/compositor.hpp"
#include "hotkey/desktop/reload_watcher.hpp"
#include "hotkey/desktop_binder.hpp"

#include <gio/gio.h>

#include <memory>
#include <optional>

namespace ov::hotkey::desktop {

inline constexpr const char* kHelperBusName = "com.orvane.DuvozEvirir";
inline constexpr const char* kHelperObjectPath = "/com/orvane/DuvozEvirir";
inline constexpr const char* kHelperInterface = "com.orvane.DuvozEvirir";

using BusConnection = ov::platform::dbus::PrivateConnection;

// An accelerator a desktop cannot bind gives up the id's binding and false.
class RouteBinder : public DesktopBinder {
public:
    bool bind(std::uint32_t id, Accelerator accelerator) final;

protected:
    virtual bool bind_bindable(std::uint32_t id, const Accelerator& accelerator) = 0;
};

class GnomeShellBinder final : public RouteBinder {
public:
    explicit GnomeShellBinder(BusConnection bus) : bus_(std::move(bus)) {}
    void release(std::uint32_t id) override;

private:
    bool bind_bindable(std::uint32_t id, const Accelerator& accelerator) override;

    BusConnection bus_;
};

class CompositorBinder final : public RouteBinder {
public:
    // Starts the reload watcher over the (empty) table.
    explicit CompositorBinder(CompositorTarget target);
    // Every binding still held is let go, and waited for, before this returns:
    // a later start of the service may bind the same combinations again.
    ~CompositorBinder() override;
    CompositorBinder(const CompositorBinder&) = delete;
    CompositorBinder& operator=(const CompositorBinder&) = delete;

    void release(std::uint32_t id) override;
    const CompositorTarget& target() const { return target_; }

private:
    bool bind_bindable(std::uint32_t id, const Accelerator& accelerator) override;

    CompositorTarget target_;
    std::shared_ptr<CompositorBindings> bindings_;
    std::optional<ReloadWatcher> watcher_;
};

} // namespace ov::hotkey::desktop
