#include "hotkey/desktop/binding_text.hpp"

#include "hotkey/desktop_text.hpp"

#include <algorithm>
#include <array>

namespace ov::hotkey::desktop {

namespace {

struct ModifierWords {
    std::string_view gnome;
    std::string_view hyprland;
    unsigned hyprland_mask;
    std::string_view sway;
};

// By ModifierKind: Control, Shift, Alt, Super.
constexpr std::array<ModifierWords, 4> kWords{{
    {"<Control>", "CTRL", 4, "Ctrl+"},
    {"<Shift>", "SHIFT", 1, "Shift+"},
    {"<Alt>", "ALT", 8, "Alt+"},
    {"<Super>", "SUPER", 64, "Mod4+"},
}};

const ModifierWords& words(const Modifier& modifier)
{
    return kWords[static_cast<std::size_t>(modifier.kind)];
}

std::optional<std::string> keysym(const Accelerator& accelerator)
{
    return accelerator.key ? key_to_keysym(*accelerator.key) : std::nullopt;
}

} // namespace

bool desktop_bindable(const Accelerator& accelerator)
{
    if (!accelerator.key)
        return false;
    const auto key = *accelerator.key;
    if (key == kMouseMiddle || key == kMouseSide || key == kMouseExtra)
        return false;
    return std::ranges::all_of(accelerator.modifiers,
                               [](const Modifier& modifier) { return modifier.side == ModifierSide::Either; });
}

std::optional<std::string> gnome_binding_text(const Accelerator& accelerator)
{
    auto name = keysym(accelerator);
    if (!name)
        return std::nullopt;
    std::string text;
    for (const auto& modifier : accelerator.modifiers)
        text += words(modifier).gnome;
    return text + *name;
}

std::optional<std::string> hyprland_binding_text(const Accelerator& accelerator)
{
    auto name = keysym(accelerator);
    if (!name)
        return std::nullopt;
    std::string text;
    for (const auto& modifier : accelerator.modifiers) {
        if (!text.empty())
            text += ' ';
        text += words(modifier).hyprland;
    }
    return text + ',' + *name;
}

std::optional<std::string> sway_binding_text(const Accelerator& accelerator)
{
    auto name = keysym(accelerator);
    if (!name)
        return std::nullopt;
    std::string text;
    for (const auto& modifier : accelerator.modifiers)
        text += words(modifier).sway;
    return text + *name;
}

std::optional<HyprlandCombination> parse_hyprland_binding(std::string_view text)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    HyprlandCombination combination{.mask = 0, .key = std::string(text.substr(comma + 1))};
    std::string_view mods = text.substr(0, comma);
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    while (!mods.empty()) {
        const auto start = mods.find_first_not_of(kBlanks);
        if (start == std::string_view::npos)
            break;
        mods.remove_prefix(start);
        const auto end = std::min(mods.find_first_of(kBlanks), mods.size());
        const auto word = mods.substr(0, end);
        for (const auto& entry : kWords)
            if (word == entry.hyprland)
                combination.mask |= entry.hyprland_mask;
        mods.remove_prefix(end);
    }
    return combination;
}

} // namespace ov::hotkey::desktop
