#include "hotkey/hotkey_error.hpp"

#include <fmt/format.h>

namespace ov::hotkey {

std::string to_string(const HotkeyError& error)
{
    switch (error.kind) {
    case HotkeyError::Kind::Invalid: return fmt::format("invalid hotkey: {}", error.detail);
    case HotkeyError::Kind::PermissionNeeded: return fmt::format("permission needed: {}", error.detail);
    case HotkeyError::Kind::Unsupported:
        return fmt::format("{} is not supported by the {} backend", error.detail, error.backend);
    case HotkeyError::Kind::Backend: return fmt::format("hotkey backend failed: {}", error.detail);
    case HotkeyError::Kind::ThreadNotStarted: return fmt::format("hotkey thread not started: {}", error.detail);
    }
    return error.detail;
}

} // namespace ov::hotkey
