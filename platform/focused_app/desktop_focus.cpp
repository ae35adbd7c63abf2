#include "platform/focused_app/desktop_focus.hpp"

#include "core/log/log.hpp"
#include "platform/atspi/text_accessor.hpp"
#include "platform/focused_app/cosmic_focus.hpp"
#include "platform/focused_app/kwin_focus.hpp"
#include "platform/focused_app/wayland_focus.hpp"
#include "platform/focused_app/x11_focus.hpp"
#include "platform/layout/layout_context.hpp"

namespace ov::platform::focused_app {

DesktopFocus::DesktopFocus(DesktopFocusParts parts) : parts_(std::move(parts)) {}

std::optional<FocusedApp> DesktopFocus::focused_app_query(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Hyprland: return hyprland_focused_app(parts_.env, parts_.lookup);
    case DesktopKind::Sway: return sway_focused_app(parts_.env, parts_.lookup);
    case DesktopKind::Gnome: return gnome_focused_app(parts_.lookup);
    case DesktopKind::Kde: return kde_focused_app(parts_.env, parts_.lookup);
    case DesktopKind::Cosmic: return cosmic_focused_app(parts_.lookup);
    case DesktopKind::OtherWlroots:
    case DesktopKind::Cinnamon:
    case DesktopKind::Other: return std::nullopt; // XWayland alone knows
    }
    return std::nullopt;
}

std::shared_ptr<DesktopContext> make_desktop_context()
{
    return std::make_shared<DesktopFocus>(DesktopFocusParts{
        .x11 = [] { return query_focused_app_x11(); },
        .text_field = [](std::uint32_t pid) { return ov::platform::atspi::atspi_accessor_for_pid(pid); },
        .rest = ov::platform::layout::with_keyboard_layout(absent_desktop_context()),
    });
}

} // namespace ov::platform::focused_app
