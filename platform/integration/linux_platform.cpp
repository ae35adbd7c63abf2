#include "platform/integration/linux_platform.hpp"

#include "platform/system/audio_mute_holder.hpp"
#include "platform/wayland/wayland_backend.hpp"
#include "platform/x11/x11_backend.hpp"

#include <unistd.h>

namespace ov::platform::integration {

LinuxPlatform::LinuxPlatform(LinuxPlatformParts parts)
    : session_(std::move(parts.session)),
      backend_(std::move(parts.backend)),
      desktop_(std::move(parts.desktop)),
      mute_(std::move(parts.mute)),
      detect_(std::move(parts.detect)),
      own_pid_(parts.own_pid != 0 ? parts.own_pid : static_cast<std::uint32_t>(::getpid()))
{
}

std::optional<FocusedApp> LinuxPlatform::focused_app_in(const SessionInfo& session) const
{
    std::optional<FocusedApp> app;
    if (session.is_wayland) {
        app = desktop_->focused_app_query(session.desktop_kind);
        // GNOME's own query is the only way there; XWayland would answer for the wrong window.
        if (!app && session.desktop_kind == DesktopKind::Gnome)
            return std::nullopt;
    }
    if (!app)
        app = desktop_->query_focused_app_x11();
    if (app && app->pid && *app->pid == own_pid_)
        return std::nullopt; // the indicator or the main window
    return app;
}

std::optional<FocusedApp> LinuxPlatform::focused_app()
{
    return focused_app_in(session_);
}

std::optional<std::string> LinuxPlatform::language_from_layout()
{
    return desktop_->language_from_layout(session_.desktop_kind);
}

std::unique_ptr<LayoutWatchers> LinuxPlatform::start_layout_watchers(std::function<void()> on_change)
{
    return desktop_->start_layout_watchers(session_.desktop_kind, std::move(on_change));
}

std::unique_ptr<TextAccessor> LinuxPlatform::focused_text_accessor()
{
    const auto app = focused_app_in(detect_());
    if (!app || !app->pid)
        return nullptr;
    return desktop_->atspi_accessor_for_pid(*app->pid);
}

TextResult LinuxPlatform::mute_other_apps()
{
    if (!mute_ || !mute_->mute())
        return std::unexpected(std::string("[Linux] Could not mute other applications"));
    return {};
}

TextResult LinuxPlatform::unmute_other_apps()
{
    if (!mute_ || !mute_->restore())
        return std::unexpected(std::string("[Linux] Could not unmute other applications"));
    return {};
}

std::unique_ptr<InputBackend> backend_for(const SessionInfo& session)
{
    if (session.is_wayland)
        return std::make_unique<wayland::WaylandBackend>(session);
    return std::make_unique<x11::X11Backend>();
}

std::shared_ptr<LinuxPlatform> make_linux_platform(SessionInfo session, std::shared_ptr<system::SpeakerMute> mute,
                                                   std::shared_ptr<DesktopContext> desktop)
{
    auto backend = backend_for(session);
    return std::make_shared<LinuxPlatform>(LinuxPlatformParts{.session = std::move(session),
                                                              .backend = std::move(backend),
                                                              .desktop = std::move(desktop),
                                                              .mute = std::move(mute)});
}

} // namespace ov::platform::integration
