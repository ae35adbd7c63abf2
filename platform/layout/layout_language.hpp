#pragma once

// The dictation language a keyboard layout suggests: XKB layout names are
// mostly country codes ("ca" is French, "be" Dutch), so a table maps them.

#include "core/env/environment.hpp"
#include "platform/layout/keyboard_layout.hpp"
#include "platform/session.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::layout {

// The supported code of the active layout; nothing when several layouts are
// set and the active one is not known.
std::optional<std::string> language_of_layout(const KeyboardLayout& layout);

// The table's code for one layout name, else the name itself when it is a supported code.
std::optional<std::string> language_of_layout_name(std::string_view name);

// The language of the layout `current_layout` reads now. Blocking.
std::optional<std::string> language_from_layout(DesktopKind kind,
                                                const ov::env::EnvLookup& env = ov::env::process_environment());

} // namespace ov::platform::layout
