#pragma once

// An accelerator in the terms of desktops that bind shortcuts themselves: the
// hotkey text with canonical names, and the key's X keysym name.

#include "hotkey/accelerator.hpp"

#include <optional>
#include <string>

namespace ov::hotkey {

// "Control+Shift+Space"; modifiers in the accelerator's order, right Alt as
// "AltGr", a key without a name as "Code300". Parses back to the same accelerator.
std::string accelerator_text(const Accelerator& accelerator);

// The X keysym name of a key ("space", "Return", "Prior", "a"); none for Fn,
// the mouse buttons and codes without a name.
std::optional<std::string> key_to_keysym(KeyCode code);

} // namespace ov::hotkey
