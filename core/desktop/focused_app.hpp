#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::desktop {

// The application that has the keyboard focus. A plain value: callers store,
// copy and compare it; nothing in it refers back to the desktop.
struct FocusedApp {
    std::string app_id{};                          // the application's key ("org-gnome-nautilus")
    std::string display_name{};                    // a name for people ("Files")
    std::vector<std::string> class_names{};        // the raw class texts the desktop reported
    std::optional<std::string> title{};            // the window title
    std::optional<std::string> executable{};       // X11 only: the process executable's file name, lower case
    std::optional<std::uint32_t> pid{};            // the process owning the window, when known

    bool operator==(const FocusedApp&) const = default;
};

// The identifier lower-cased (full Unicode mapping) with ASCII letters and
// digits kept and every other run of characters turned into one "-", never
// leading or trailing; nothing when that leaves an empty text.
std::optional<std::string> normalize_app_id(std::string_view text);

} // namespace ov::core::desktop
