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

std::string_view reason_text(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::ReservedBySystem: return "reserved by system";
    case RefusalReason::PermissionNeeded: return "permission needed";
    case RefusalReason::InUse: return "in use";
    case RefusalReason::MonitoringUnavailable: return "monitoring unavailable";
    case RefusalReason::Invalid: return "invalid";
    }
    return "in use";
}

ov::Error to_error(const HotkeyError& error, ov::Code code)
{
    return {error.kind == HotkeyError::Kind::ThreadNotStarted ? ov::Code::Start02 : code, to_string(error)};
}

Refusal refusal_of(const HotkeyError& error)
{
    return {refusal_reason(error), to_string(error)};
}

RefusalReason refusal_reason(const HotkeyError& error)
{
    switch (error.kind) {
    case HotkeyError::Kind::Invalid: return RefusalReason::Invalid;
    case HotkeyError::Kind::PermissionNeeded: return RefusalReason::PermissionNeeded;
    case HotkeyError::Kind::Unsupported:
    case HotkeyError::Kind::Backend:
    case HotkeyError::Kind::ThreadNotStarted: return RefusalReason::MonitoringUnavailable;
    }
    return RefusalReason::MonitoringUnavailable;
}

} // namespace ov::hotkey
