#include "app/host/sandbox.hpp"

namespace ov::app::host {

SandboxKind detect_sandbox(const ov::env::EnvLookup& env)
{
    if (ov::env::non_empty(env, "FLATPAK_ID"))
        return SandboxKind::Flatpak;
    if (ov::env::non_empty(env, "SNAP"))
        return SandboxKind::Snap;
    return SandboxKind::None;
}

SandboxKind detect_sandbox()
{
    return detect_sandbox(ov::env::process_environment());
}

} // namespace ov::app::host
