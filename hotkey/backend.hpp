#pragma once

// How key input reaches the hotkey service: the three monitoring backends, what
// one start of a backend leaves running, and the seam through which the
// service starts them.

#include "hotkey/accelerator.hpp"
#include "hotkey/binding_table.hpp"
#include "hotkey/desktop_binder.hpp"
#include "hotkey/dispatcher.hpp"
#include "hotkey/hotkey_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace ov::hotkey {

enum class HotkeyBackendKind : std::uint8_t { X11, Evdev, Portal };

// "X11", "Evdev", "Portal": the name the Unsupported text shows.
std::string_view backend_name(HotkeyBackendKind kind);
// "X11", "Wayland input devices", "Wayland desktop shortcuts": the name log lines show.
std::string_view backend_display_text(HotkeyBackendKind kind);

// What a started backend keeps running: its threads and its senders of the
// start's channel. Dropping it stops them.
class BackendSession {
public:
    virtual ~BackendSession() = default;
    // A backend whose desktop binds the hotkeys itself (the portal) binds `id`
    // there, once the desktop may show its prompts; its failure fails the
    // registration. The others hear every key.
    virtual std::expected<void, HotkeyError> bind(std::uint32_t /*id*/, const Accelerator& /*accelerator*/)
    {
        return {};
    }
    // The desktop's failure to let the hotkey go.
    virtual std::expected<void, HotkeyError> release(std::uint32_t /*id*/) { return {}; }
    // The desktop may show its prompts from now on: what waited is bound.
    virtual void allow_prompts() {}
};

class BackendStarter {
public:
    virtual ~BackendStarter() = default;
    // Starts `kind`, handing it a sender of the start's dispatch channel.
    virtual std::expected<std::unique_ptr<BackendSession>, HotkeyError> start(HotkeyBackendKind kind,
                                                                              DispatchChannel::Sender events) = 0;
};

// One successful start; never changed afterwards.
struct RunningBackend {
    HotkeyBackendKind kind;
    std::shared_ptr<BindingTable> bindings;
    std::unique_ptr<BackendSession> session;
    std::shared_ptr<DesktopBinder> desktop{}; // the desktop-level route, when the probe found one
};

// Puts the accelerator under `id` in the running backend. The portal binds
// shortcuts with a key only, and no mouse buttons.
std::expected<void, HotkeyError> add_binding(const RunningBackend& backend, std::uint32_t id, Accelerator accelerator,
                                             bool exact_modifiers);

} // namespace ov::hotkey
