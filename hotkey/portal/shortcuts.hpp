#pragma once

// A registered hotkey as a GlobalShortcuts portal shortcut, and the shortcut
// identifier read back into its registration id.

#include "hotkey/accelerator.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::hotkey::portal {

struct PortalShortcut {
    std::string id;          // "orvane-1-Control+Shift+K"
    std::string description; // "Orvane: Control+Shift+K"
    // "CTRL+SHIFT+k" in the freedesktop shortcut names; none without a named key.
    std::optional<std::string> preferred_trigger;

    bool operator==(const PortalShortcut&) const = default;
};

PortalShortcut portal_shortcut(std::uint32_t id, const Accelerator& accelerator);

// "orvane-<id>-…" → id (one leading "+" allowed, 32 bits); none for any other text.
std::optional<std::uint32_t> parse_shortcut_id(std::string_view text);

// ["a", "b \"c\""]: the identifiers quoted for a log line.
std::string quoted_list(const std::vector<std::string>& ids);

} // namespace ov::hotkey::portal
