#pragma once

// The active keyboard layout as an XKB description, for the Wayland typing map.

#include "core/env/environment.hpp"
#include "platform/linux/session.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ov::platform {

struct KeyboardLayout {
    std::string layout; // one or several comma-separated layout names
    std::optional<std::string> rules{};
    std::optional<std::string> model{};
    std::optional<std::string> variant{};
    std::optional<std::string> options{};
    std::uint32_t layout_index = 0; // the active one of several layouts

    bool operator==(const KeyboardLayout&) const = default;
};

// The layout the compositor was started with, as XKB_DEFAULT_LAYOUT and its
// siblings describe it; none when XKB_DEFAULT_LAYOUT is unset or empty.
std::optional<KeyboardLayout> current_layout(DesktopKind kind,
                                             const ov::env::EnvLookup& env = ov::env::process_environment());

} // namespace ov::platform
