#pragma once

// The error of every hotkey step: parsing, backends and registrations. The
// kind is a value; the text is made from it only where it is shown or logged.

#include "core/base/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace ov::hotkey {

struct HotkeyError {
    enum class Kind { Invalid, PermissionNeeded, Unsupported, Backend, ThreadNotStarted };

    Kind kind;
    std::string detail;    // what failed; for Unsupported, what is not supported
    std::string backend{}; // Unsupported only: the backend's name ("Portal")

    static HotkeyError invalid(std::string detail) { return {Kind::Invalid, std::move(detail)}; }
    static HotkeyError permission_needed(std::string detail) { return {Kind::PermissionNeeded, std::move(detail)}; }
    static HotkeyError unsupported(std::string what, std::string backend)
    {
        return {Kind::Unsupported, std::move(what), std::move(backend)};
    }
    static HotkeyError failed(std::string detail) { return {Kind::Backend, std::move(detail)}; }
    // The system refused one of the service's own threads; `detail` names it and says why.
    static HotkeyError thread_not_started(std::string detail) { return {Kind::ThreadNotStarted, std::move(detail)}; }

    bool operator==(const HotkeyError&) const = default;
};

// "invalid hotkey: …", "permission needed: …", "… is not supported by the … backend",
// "hotkey backend failed: …", "hotkey thread not started: …".
std::string to_string(const HotkeyError& error);

// Why a hotkey could not be set or monitoring could not start, in the few
// words a log line gives for it.
enum class RefusalReason : std::uint8_t { ReservedBySystem, PermissionNeeded, InUse, MonitoringUnavailable, Invalid };

// "reserved by system", "permission needed", "in use", "monitoring unavailable", "invalid".
std::string_view reason_text(RefusalReason reason);

// A text that does not parse is invalid and a missing permission stays one;
// every other failure of a step is the monitoring's.
RefusalReason refusal_reason(const HotkeyError& error);

// A hotkey the service could not set: why, and the words the settings page shows.
struct Refusal {
    RefusalReason reason;
    std::string text;

    bool operator==(const Refusal&) const = default;
};

// The error's reason, with its text as `to_string` gives it.
Refusal refusal_of(const HotkeyError& error);

// The error as the application carries it: the code of the step that failed,
// with the error's text. A thread the system refused is the start's failure
// (`Code::Start02`), whatever the step.
ov::Error to_error(const HotkeyError& error, ov::Code code);

} // namespace ov::hotkey
