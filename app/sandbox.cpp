/*
 * Tells Flatpak, Snap and an ordinary run apart by whether FLATPAK_ID or SNAP is non-empty, with
 * Flatpak winning when both are.
 */
#include "app/sandbox.hpp"

namespace orvane::app {

SandboxKind detect_sandbox(const ov::platform::EnvLookup& env)
{
    if (ov::platform::non_empty(env, "FLATPAK_ID"))
        return SandboxKind::Flatpak;
    if (ov::platform::non_empty(env, "SNAP"))
        return SandboxKind::Snap;
    return SandboxKind::None;
}

SandboxKind detect_sandbox()
{
    return detect_sandbox(ov::platform::process_environment());
}

} // namespace orvane::app
