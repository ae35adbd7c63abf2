#pragma once

#include "core/env/environment.hpp"

namespace ov::app::host {

enum class SandboxKind { None, Flatpak, Snap };

// Read afresh on every call: Flatpak when FLATPAK_ID is non-empty, else Snap
// when SNAP is non-empty, else none.
SandboxKind detect_sandbox(const ov::env::EnvLookup& env);
SandboxKind detect_sandbox();

} // namespace ov::app::host
