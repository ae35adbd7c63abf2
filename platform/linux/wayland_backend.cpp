#include "platform/linux/wayland_backend.hpp"

#include "core/log/log.hpp"

#include <mutex>

namespace ov::platform {
namespace {

constexpr std::string_view kUnavailable = "[Wayland] Wayland keyboard and clipboard access is not available";

std::string unavailable()
{
    static std::once_flag said;
    std::call_once(said, [] {
        ov::log::get("ov_platform::linux::wayland_backend")
            ->info("[Wayland] No Wayland input backend: typing, pasting and the clipboard are unavailable");
    });
    return std::string(kUnavailable);
}

} // namespace

KeyResult WaylandBackend::paste(PasteShortcut)
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

KeyResult WaylandBackend::copy()
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

KeyResult WaylandBackend::type_text(std::string_view, TypeOptions)
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

void WaylandBackend::wait_modifiers_released(std::chrono::milliseconds)
{
    unavailable();
}

TextResult WaylandBackend::set_clipboard_text(std::string_view)
{
    return std::unexpected(unavailable());
}

TextRead WaylandBackend::read_clipboard_text()
{
    return std::unexpected(unavailable());
}

TextResult WaylandBackend::set_primary_text(std::string_view)
{
    return std::unexpected(unavailable());
}

TextRead WaylandBackend::read_primary_text()
{
    return std::unexpected(unavailable());
}

std::optional<ClipboardBackup> WaylandBackend::backup_clipboard()
{
    unavailable();
    return std::nullopt;
}

TextResult WaylandBackend::restore_clipboard(const ClipboardBackup&)
{
    return std::unexpected(unavailable());
}

PasteShortcut WaylandBackend::paste_shortcut_for(const std::optional<FocusedApp>& app)
{
    return ov::platform::paste_shortcut_for(app, true, policy_);
}

SpaceHandling WaylandBackend::types_space_with_shift(const std::optional<FocusedApp>& app)
{
    return needs_shift_space(app, true, policy_);
}

} // namespace ov::platform
