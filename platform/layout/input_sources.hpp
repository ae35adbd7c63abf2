#pragma once

// GNOME's and Cinnamon's input sources in GSettings: the xkb sources in their
// order, the active one from the most recently used list (GNOME) or "current".

#include "platform/layout/keyboard_layout.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::platform::layout {

inline constexpr const char* kGnomeInputSources = "org.gnome.desktop.input-sources";
inline constexpr const char* kCinnamonInputSources = "org.cinnamon.desktop.input-sources";

using InputSource = std::pair<std::string, std::string>; // (type, id)

struct InputSourceValues {
    std::vector<InputSource> sources{};
    std::uint32_t current = 0;
    std::vector<std::string> xkb_options{};
    std::vector<InputSource> mru_sources{};
};

// The layout the values describe; nothing without an xkb source.
std::optional<KeyboardLayout> input_sources_layout(const InputSourceValues& values, bool use_mru);

// The values of an installed schema with the key "sources"; nothing otherwise.
std::optional<InputSourceValues> read_input_source_values(GSettings* settings, bool use_mru);
std::optional<KeyboardLayout> read_gsettings_input_sources(const char* schema_id, bool use_mru);

} // namespace ov::platform::layout
