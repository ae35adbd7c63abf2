#include "platform/focused_app/desktop_focus.hpp"

#include "core/log/log.hpp"
#include "platform/atspi/text_accessor.hpp"
#include "platform/focused_app/wayland_focus.hpp"
#include "platform/focused_app/x11_focus.hpp"

#include <mutex>

namespace ov::platform::focused_app {
namespace {

// KDE's KWin script and COSMIC's toplevel protocols are not read yet.
std::optional<FocusedApp> not_read(DesktopKind kind)
{
    static std::once_flag said;
    std::call_once(said, [kind] {
        ov::log::get("ov_platform::linux::focused_app")
            ->info("[Linux] The focused application is not read from {} yet; asking X11", to_string(kind));
    });
    return std::nullopt;
}

} // namespace

DesktopFocus::DesktopFocus(DesktopFocusParts parts) : parts_(std::move(parts)) {}

std::optional<FocusedApp> DesktopFocus::focused_app_query(DesktopKind kind)
{
    switch (kind) {
    case DesktopKind::Hyprland: return hyprland_focused_app(parts_.env, parts_.lookup);
    case DesktopKind::Sway: return sway_focused_app(parts_.env, parts_.lookup);
    case DesktopKind::Gnome: return gnome_focused_app(parts_.lookup);
    case DesktopKind::Kde:
    case DesktopKind::Cosmic: return not_read(kind);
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
    });
}

} // namespace ov::platform::focused_app
