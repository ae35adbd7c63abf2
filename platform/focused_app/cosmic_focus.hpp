#pragma once

// COSMIC's active window, read over a short-lived Wayland connection of our
// own from two toplevel protocols together: the foreign-toplevel list names
// each toplevel, COSMIC's toplevel info tells whether it is activated.

#include "platform/focused_app/identity.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace ov::platform::focused_app {

inline constexpr auto kCosmicQueryLimit = std::chrono::milliseconds(700);

struct CosmicActiveToplevel {
    std::string app_id{}; // as the compositor sent it
    std::optional<std::string> title{};

    bool operator==(const CosmicActiveToplevel&) const = default;
};

// Blocking, at most the limit; nothing on any failure and for our own window.
std::optional<CosmicActiveToplevel> query_cosmic_active_toplevel();

std::optional<FocusedApp> cosmic_focused_app(const EntryLookup& lookup);

} // namespace ov::platform::focused_app
