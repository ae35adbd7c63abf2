#include "hotkey/desktop/probe.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "hotkey/desktop/routes.hpp"
#include "platform/dbus/session_bus.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "platform/compositor/socket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>
#include <vector>

namespace ov::hotkey::desktop {

namespace compositor = ov::platform::compositor;

namespace {

const ov::log::Logger& backend_log()
{
    static const auto logger = ov::log::get("ov_hotkey::backend");
    return *logger;
}

void warn_none(std::string_view reason)
{
    backend_log().warn("Hotkeys also reach the focused app ({}) [{}]",
                       to_string(HotkeyError::failed(std::string(reason))), ov::Code::Hk01);
}

bool piece_is(std::string_view piece, std::string_view name)
{
    return piece.size() == name.size() && std::ranges::equal(piece, name, [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
           });
}

enum class DesktopMode { Kde, Gnome, Compositor };

DesktopMode desktop_mode(const ov::env::EnvLookup& env)
{
    const std::string desktops = env("XDG_CURRENT_DESKTOP").value_or("");
    bool gnome = false;
    std::string_view rest = desktops;
    for (;;) {
        const auto colon = rest.find(':');
        const auto piece = rest.substr(0, colon);
        if (piece_is(piece, "KDE"))
            return DesktopMode::Kde;
        gnome = gnome || piece_is(piece, "GNOME");
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return gnome ? DesktopMode::Gnome : DesktopMode::Compositor;
}

// A connection of its own to the session bus named by the environment.
std::expected<BusConnection, std::string> open_session_bus(const ov::env::EnvLookup& env)
{
    auto bus = ov::platform::dbus::open_private_connection({.env = env});
    if (!bus)
        return std::unexpected(std::move(bus.error().message));
    return std::move(*bus);
}

// The extension's route, or the reason it cannot be had.
std::expected<std::shared_ptr<DesktopBinder>, std::string> gnome_shell_route(const ov::env::EnvLookup& env)
{
    auto bus = open_session_bus(env);
    if (!bus)
        return std::unexpected("GNOME Shell extension: " + bus.error());
    auto owned = ov::platform::dbus::call_session_bus(
        bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kHelperBusName), G_VARIANT_TYPE("(b)"), std::chrono::milliseconds(-1));
    if (!owned)
        return std::unexpected("GNOME Shell extension: " + owned.error());
    gboolean has_owner = FALSE;
    g_variant_get(owned->get(), "(b)", &has_owner);
    if (!has_owner)
        return std::unexpected(std::string("GNOME Shell extension not running"));
    backend_log().info("Hotkeys kept from the focused app through the GNOME Shell extension");
    return std::make_shared<GnomeShellBinder>(std::move(*bus));
}

std::shared_ptr<DesktopBinder> desktop_route(DesktopMode mode, const ProbeParts& parts)
{
    const bool kde = mode == DesktopMode::Kde;
    auto portal =
        parts.portal ? parts.portal(kde) : std::unexpected(std::string("GlobalShortcuts portal: no route to open"));
    if (portal)
        return *portal;
    if (kde) {
        warn_none(portal.error());
        return nullptr;
    }
    auto extension = gnome_shell_route(parts.env);
    if (extension)
        return *extension;
    warn_none(portal.error() + "; " + extension.error());
    return nullptr;
}

std::optional<CompositorTarget> find_compositor(const ov::env::EnvLookup& env)
{
    if (auto request = compositor::find_hyprland_socket(compositor::kHyprlandRequestSocket,
                                                        compositor::HyprlandFolders::RuntimeOnly, env))
        return HyprlandTarget{*request, request->parent_path() / compositor::kHyprlandEventSocket};
    if (auto sway = compositor::sway_socket_path(compositor::SwaySockets::SwaysockOnly, env)) {
        std::error_code error;
        if (std::filesystem::exists(*sway, error))
            return SwayTarget{*sway};
    }
    return std::nullopt;
}

std::shared_ptr<DesktopBinder> compositor_route(const ProbeParts& parts)
{
    auto target = find_compositor(parts.env);
    if (!target) {
        warn_none("no Hyprland or sway socket");
        return nullptr;
    }
    const auto& socket = std::holds_alternative<HyprlandTarget>(*target)
                             ? std::get<HyprlandTarget>(*target).request_socket
                             : std::get<SwayTarget>(*target).socket;
    // Only whether someone listens; a Hyprland socket's owner is checked by every request.
    if (auto connected = compositor::connect_socket(socket, {}); !connected) {
        warn_none(fmt::format("{} socket: {}", compositor_name(*target), connected.error().text));
        return nullptr;
    }
    backend_log().info("Hotkeys kept from the focused app through {} binds", compositor_name(*target));
    return std::make_shared<CompositorBinder>(std::move(*target));
}

} // namespace

std::shared_ptr<DesktopBinder> probe_wayland_shortcuts(HotkeyBackendKind kind, const ProbeParts& parts)
{
    if (kind != HotkeyBackendKind::Evdev)
        return nullptr;
    const auto mode = desktop_mode(parts.env);
    if (mode == DesktopMode::Compositor)
        return compositor_route(parts);
    return desktop_route(mode, parts);
}

DesktopProbe make_desktop_probe(ProbeParts parts)
{
    return [parts = std::move(parts)](HotkeyBackendKind kind) { return probe_wayland_shortcuts(kind, parts); };
}

} // namespace ov::hotkey::desktop
