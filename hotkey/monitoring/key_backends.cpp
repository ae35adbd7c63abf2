/*
 * Picks the backend for the requested kind and hands it the event sender, together with the
 * options this starter was built with.
 */
#include "hotkey/monitoring/key_backends.hpp"

#include "hotkey/x11/raw_keys.hpp"

namespace ov::hotkey::monitoring {

std::expected<std::unique_ptr<BackendSession>, HotkeyError> KeyBackends::start(HotkeyBackendKind kind,
                                                                               DispatchChannel::Sender events)
{
    switch (kind) {
    case HotkeyBackendKind::X11:
        // Set to anything, the empty text included.
        return hotkey::x11::start_x11_backend(
            std::move(events),
            {.allow_xtest = parts_.env("OV_HOTKEY_ALLOW_XTEST").has_value(), .running = parts_.x11_running});
    case HotkeyBackendKind::Evdev: return hotkey::evdev::start_evdev_backend(std::move(events), parts_.evdev);
    case HotkeyBackendKind::Portal: break;
    }
    // Reached by the Portal kind, whose case leaves the switch; `events` is still unmoved here
    // because the other cases return.
    return parts_.portal->start(kind, std::move(events));
}

} // namespace ov::hotkey::monitoring
