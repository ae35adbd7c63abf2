#pragma once

// Which keyboard layout the user types with right now, read afresh on every
// call from where the running desktop keeps it, then from the fall-backs:
// the XKB_DEFAULT_* environment, kxkbrc and systemd-localed. Blocking: run it
// on a blocking worker.

#include "core/env/environment.hpp"
#include "platform/layout/keyboard_layout.hpp"
#include "platform/session.hpp"

#include <optional>

namespace ov::platform::layout {

std::optional<KeyboardLayout> current_layout(DesktopKind kind,
                                             const ov::env::EnvLookup& env = ov::env::process_environment());

// The XKB_DEFAULT_* variables; nothing without a layout.
std::optional<KeyboardLayout> environment_layout(const ov::env::EnvLookup& env);

} // namespace ov::platform::layout
