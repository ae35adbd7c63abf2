#pragma once

// Whether a sway configuration already binds a key combination in its default
// mode, so that our binding never replaces (and our unbind never removes) a
// binding of the user's own.

#include <optional>
#include <string_view>

namespace ov::hotkey::desktop {

// `combination` is a bindsym combination such as "Ctrl+Shift+space".
// Variables set with `set $name value`, the block form `bindsym { … }`, flags
// and modifier aliases (Control, Mod1, Super …) are understood; modifiers are
// compared as a set, keysym names by the keysym they name. Bindings inside a
// `mode` block and bindcode lines are other combinations.
bool sway_config_binds(std::string_view config, std::string_view combination);

} // namespace ov::hotkey::desktop
