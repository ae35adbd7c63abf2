#pragma once

// The error of every hotkey step: parsing, backends and registrations. The
// kind is a value; the text is made from it only where it is shown or logged.

#include <string>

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

} // namespace ov::hotkey
