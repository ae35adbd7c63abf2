#pragma once

// Whether the keys held down satisfy an accelerator's modifiers.

#include "hotkey/accelerator.hpp"

#include <span>

namespace ov::hotkey {

// Every listed modifier has a held key of its kind on a fitting side; in exact
// mode also every held modifier key is one the list asks for, except that a
// right-Alt hotkey tolerates Control (AltGr typed as Control plus right Alt).
// Held keys that are not modifier keys never matter.
bool modifiers_satisfied(std::span<const Modifier> modifiers, bool exact, std::span<const KeyCode> held);

} // namespace ov::hotkey
