#pragma once

// The active XKB keyboard layout as the running desktop reports it, and the
// two rules every text read from a desktop passes through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::layout {

struct KeyboardLayout {
    std::optional<std::string> rules{};
    std::optional<std::string> model{};
    std::string layout{};                 // one name or a comma-separated list, as the source gave it
    std::optional<std::string> variant{}; // parallel to the layout list
    std::optional<std::string> options{};
    std::uint32_t active_index = 0;
    bool active_known = false; // false: `active_index` is only the default

    bool operator==(const KeyboardLayout&) const = default;
};

// Trimmed of Unicode white space; empty, "(unset)" and "unknown" are absent.
std::optional<std::string> clean_layout_value(std::string_view text);

// Split at ",", each piece trimmed, empty pieces dropped.
std::vector<std::string> split_layout_list(std::string_view text);

// Split at ",", each piece trimmed, empty pieces kept (variants pair with layouts by position).
std::vector<std::string> split_variant_list(std::string_view text);

// The entries joined with ",".
std::string join_layout_list(const std::vector<std::string>& entries);

} // namespace ov::platform::layout
