#include "platform/layout/current_layout.hpp"

#include "platform/layout/compositor_layout.hpp"
#include "platform/layout/desktop_settings.hpp"
#include "platform/layout/input_sources.hpp"
#include "platform/layout/localed.hpp"

namespace ov::platform::layout {
namespace {

std::optional<KeyboardLayout> desktop_layout(DesktopKind kind, const ov::env::EnvLookup& env)
{
    switch (kind) {
    case DesktopKind::Hyprland: return hyprland_layout(env);
    case DesktopKind::Sway: return sway_layout(env);
    case DesktopKind::Cosmic: return read_cosmic_layout(env);
    case DesktopKind::Kde: return read_kde_layout(kind, env);
    case DesktopKind::Gnome: return read_gsettings_input_sources(kGnomeInputSources, true);
    case DesktopKind::Cinnamon: return read_gsettings_input_sources(kCinnamonInputSources, false);
    case DesktopKind::OtherWlroots:
    case DesktopKind::Other: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<KeyboardLayout> environment_layout(const ov::env::EnvLookup& env)
{
    auto value = [&](const char* name) -> std::optional<std::string> {
        const auto text = env(name);
        return text ? clean_layout_value(*text) : std::nullopt;
    };
    auto layout = value("XKB_DEFAULT_LAYOUT");
    if (!layout)
        return std::nullopt;
    return KeyboardLayout{.rules = value("XKB_DEFAULT_RULES"),
                          .model = value("XKB_DEFAULT_MODEL"),
                          .layout = std::move(*layout),
                          .variant = value("XKB_DEFAULT_VARIANT"),
                          .options = value("XKB_DEFAULT_OPTIONS")};
}

std::optional<KeyboardLayout> current_layout(DesktopKind kind, const ov::env::EnvLookup& env)
{
    if (auto layout = desktop_layout(kind, env))
        return layout;
    if (auto layout = environment_layout(env))
        return layout;
    if (auto layout = read_kde_layout(kind, env))
        return layout;
    return read_localed_layout(env);
}

} // namespace ov::platform::layout
