#include "platform/linux/wayland_backend.hpp"

#include "core/log/log.hpp"
#include "platform/linux/x11_clipboard.hpp"

#include <mutex>

namespace ov::platform {
namespace {

constexpr std::string_view kUnavailable = "[Wayland] Wayland keyboard access is not available";
constexpr std::string_view kWriteFailed =
    "Failed to write to clipboard on Wayland (data-control unavailable or failed)";

const std::shared_ptr<spdlog::logger>& backend_log()
{
    static const auto log = ov::log::get("ov_platform::linux::wayland_backend");
    return log;
}

std::string unavailable()
{
    static std::once_flag said;
    std::call_once(
        said, [] { backend_log()->info("[Wayland] No Wayland key transport: typing and pasting are unavailable"); });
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

TextResult WaylandBackend::set_clipboard_text(std::string_view text)
{
    if (!uses_x11_windows(session_)) {
        auto written = wl_clipboard_set_text(clipboard_, SelectionKind::Clipboard, text);
        if (written)
            return {};
        backend_log()->warn("[Wayland] Clipboard write failed ({}) [E-PLT-04]", failure_reason(written.error()));
        return std::unexpected(std::string(kWriteFailed));
    }
    // X11 clients read CLIPBOARD through XWayland, Wayland clients through the compositor: both get it.
    auto x11 = x11_set_selection(SelectionKind::Clipboard, text);
    auto wayland = wl_clipboard_set_text(clipboard_, SelectionKind::Clipboard, text);
    if (x11 || wayland)
        return {};
    return std::unexpected(std::move(x11.error().text));
}

TextRead WaylandBackend::read_clipboard_text()
{
    auto text = wl_clipboard_read_text(clipboard_, SelectionKind::Clipboard);
    if (text)
        return std::move(*text);
    if (!session_.display)
        return std::unexpected(std::move(text.error().text));
    auto x11 = x11_read_clipboard();
    if (!x11)
        return std::unexpected(std::move(x11.error().text));
    return std::move(*x11);
}

TextResult WaylandBackend::set_primary_text(std::string_view text)
{
    if (!wl_clipboard_set_text(clipboard_, SelectionKind::Primary, text) && session_.display)
        (void)x11_set_selection(SelectionKind::Primary, text);
    return {};
}

TextRead WaylandBackend::read_primary_text()
{
    auto text = wl_clipboard_read_text(clipboard_, SelectionKind::Primary);
    if (text)
        return std::move(*text);
    return session_.display ? x11_read_primary() : std::string();
}

std::optional<ClipboardBackup> WaylandBackend::backup_clipboard()
{
    return wl_clipboard_backup(clipboard_, session_);
}

TextResult WaylandBackend::restore_clipboard(const ClipboardBackup& backup)
{
    return wl_clipboard_restore(clipboard_, session_, backup);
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
