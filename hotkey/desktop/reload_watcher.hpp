#pragma once

// Follows the compositor's configuration reloads, which drop every binding
// made at run time, and sends ours again after each one. It runs on its own
// thread until the compositor's connection ends or the watcher is dropped.

#include "core/async/named_thread.hpp"
#include "hotkey/desktop/compositor.hpp"

#include <memory>
#include <stop_token>

namespace ov::hotkey::desktop {

// The watcher's loop: returns (after one warning) when the connection fails or
// ends, or when `stop` is requested.
void watch_compositor_reloads(const CompositorTarget& target, const std::shared_ptr<CompositorBindings>& bindings,
                              std::stop_token stop);

// Whether one event line of Hyprland's event socket is a reload.
bool is_hyprland_reload_line(std::string_view line);

class ReloadWatcher {
public:
    // Starts the thread; without one, reloads are not followed (logged once).
    ReloadWatcher(CompositorTarget target, std::shared_ptr<CompositorBindings> bindings);

private:
    ov::core::async::NamedThread thread_;
};

} // namespace ov::hotkey::desktop
