#include "platform/linux/x11_backend.hpp"

#include "core/log/log.hpp"

#include <mutex>

namespace ov::platform {
namespace {

constexpr std::string_view kUnavailable = "[Linux X11] X11 keyboard access is not available";

std::string unavailable()
{
    static std::once_flag said;
    std::call_once(said, [] {
        ov::log::get("ov_platform::linux::x11_backend")
            ->info("[Linux X11] No X11 keyboard backend: typing, pasting and the focus return are unavailable");
    });
    return std::string(kUnavailable);
}

} // namespace

KeyResult X11Backend::paste(PasteShortcut)
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

KeyResult X11Backend::cut()
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

KeyResult X11Backend::copy()
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

KeyResult X11Backend::type_text(std::string_view, TypeOptions)
{
    return std::unexpected(PlatformError::failed(unavailable()));
}

TextResult X11Backend::set_clipboard_text(std::string_view text)
{
    return clipboard_.set_clipboard_text(text);
}

TextRead X11Backend::read_clipboard_text()
{
    return clipboard_.read_clipboard_text();
}

TextResult X11Backend::set_primary_text(std::string_view text)
{
    return clipboard_.set_primary_text(text);
}

TextRead X11Backend::read_primary_text()
{
    return clipboard_.read_primary_text();
}

std::optional<ClipboardBackup> X11Backend::backup_clipboard()
{
    return clipboard_.backup_clipboard();
}

TextResult X11Backend::restore_clipboard(const ClipboardBackup& backup)
{
    return clipboard_.restore_clipboard(backup);
}

std::optional<std::string> X11Backend::focused_window()
{
    unavailable();
    return std::nullopt;
}

TextResult X11Backend::restore_focus(std::string_view, bool)
{
    return std::unexpected(unavailable());
}

PasteShortcut X11Backend::paste_shortcut_for(const std::optional<FocusedApp>& app)
{
    return ov::platform::paste_shortcut_for(app, false, policy_);
}

SpaceHandling X11Backend::types_space_with_shift(const std::optional<FocusedApp>& app)
{
    return needs_shift_space(app, false, policy_);
}

} // namespace ov::platform
