#include "hotkey/backend.hpp"

namespace ov::hotkey {

std::string_view backend_name(HotkeyBackendKind kind)
{
    switch (kind) {
    case HotkeyBackendKind::X11: return "X11";
    case HotkeyBackendKind::Evdev: return "Evdev";
    case HotkeyBackendKind::Portal: return "Portal";
    }
    return "X11";
}

std::string_view backend_display_text(HotkeyBackendKind kind)
{
    switch (kind) {
    case HotkeyBackendKind::X11: return "X11";
    case HotkeyBackendKind::Evdev: return "Wayland input devices";
    case HotkeyBackendKind::Portal: return "Wayland desktop shortcuts";
    }
    return "X11";
}

std::expected<void, HotkeyError> add_binding(const RunningBackend& backend, std::uint32_t id, Accelerator accelerator,
                                             bool exact_modifiers)
{
    if (backend.kind == HotkeyBackendKind::Portal) {
        const auto portal = std::string(backend_name(HotkeyBackendKind::Portal));
        if (!accelerator.key)
            return std::unexpected(HotkeyError::unsupported("a modifier-only hotkey", portal));
        if (*accelerator.key == kMouseMiddle || *accelerator.key == kMouseSide || *accelerator.key == kMouseExtra)
            return std::unexpected(HotkeyError::unsupported("a mouse-button hotkey", portal));
    }
    if (backend.session)
        if (auto bound = backend.session->bind(id, accelerator); !bound)
            return bound;
    backend.bindings->add(id, std::move(accelerator), exact_modifiers);
    return {};
}

} // namespace ov::hotkey
