#pragma once

// Which desktop-level route keeps hotkeys from the focused application while
// the input devices deliver them: the GlobalShortcuts portal or the GNOME
// Shell helper extension on GNOME and KDE, else Hyprland or sway bindings.

#include "core/env/environment.hpp"
#include "hotkey/backend.hpp"
#include "hotkey/desktop_binder.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ov::hotkey::desktop {

// Opens the GlobalShortcuts portal route (KDE mode or GNOME mode); the failure
// reason ("GlobalShortcuts portal: …") when it cannot.
using PortalRouteOpener = std::function<std::expected<std::shared_ptr<DesktopBinder>, std::string>(bool kde)>;

struct ProbeParts {
    ov::env::EnvLookup env = ov::env::process_environment();
    PortalRouteOpener portal{}; // none: the portal route is never taken
};

// None unless the input-device backend runs; every other failure is one warning.
std::shared_ptr<DesktopBinder> probe_wayland_shortcuts(HotkeyBackendKind kind, const ProbeParts& parts);

// The probe as the service takes it.
DesktopProbe make_desktop_probe(ProbeParts parts);

} // namespace ov::hotkey::desktop
