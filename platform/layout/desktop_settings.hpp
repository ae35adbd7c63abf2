#pragma once

// The keyboard settings that COSMIC and KDE Plasma keep in the home folder:
// COSMIC's compositor configuration and kxkbrc with, on KDE, the active
// layout from KDE's layout service. Each file is read only when it holds at
// most kMaxKeyboardSettingsBytes; both are a few lines.

#include "core/env/environment.hpp"
#include "platform/layout/keyboard_layout.hpp"
#include "platform/session.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::layout {

inline constexpr std::string_view kCosmicXkbConfig = ".config/cosmic/com.system76.CosmicComp/v1/xkb_config";
inline constexpr std::string_view kKdeKeyboardFile = ".config/kxkbrc";
inline constexpr std::size_t kMaxKeyboardSettingsBytes = std::size_t{1} << 20;

// The quoted value of `key` in COSMIC's configuration text; `in_some` when it is written inside "Some(".
std::optional<std::string> read_cosmic_config_value(std::string_view text, std::string_view key, bool in_some);
std::optional<KeyboardLayout> parse_cosmic_layout(std::string_view text);
std::optional<KeyboardLayout> read_cosmic_layout(const ov::env::EnvLookup& env);

// kxkbrc's "Layout" section; `active_index` asks for the active position when there are several layouts.
std::optional<KeyboardLayout> parse_kde_layout(std::string_view text,
                                               const std::function<std::optional<std::uint32_t>()>& active_index);
// On `Kde` the active layout comes from KDE's layout service over the session bus.
std::optional<KeyboardLayout> read_kde_layout(DesktopKind kind, const ov::env::EnvLookup& env);

} // namespace ov::platform::layout
