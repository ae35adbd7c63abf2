/*
 * Decides from environment variables whether the Wayland or the X11 hotkey backends are preferred,
 * and words the message for a backend that failed to start.
 */
#include "hotkey/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ov::hotkey {

namespace {

// Only `text` is folded, so `lower` must already be in lower case.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::ranges::equal(text, lower, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

} // namespace

bool parse_session_type(const std::optional<std::string>& session_type, bool fallback)
{
    if (!session_type)
        return fallback;
    if (equals_ignoring_ascii_case(*session_type, "x11"))
        return false;
    if (equals_ignoring_ascii_case(*session_type, "wayland"))
        return true;
    return fallback;
}

bool prefers_wayland_backends(const ov::env::EnvLookup& env)
{
    // Compared exactly: "X11" in capitals is passed over and the session decides.
    if (const auto forced = env("OV_HOTKEY_BACKEND")) {
        if (*forced == "portal" || *forced == "evdev")
            return true;
        if (*forced == "x11")
            return false;
    }
    // Used only when the session type settles nothing: "tty" with a non-empty WAYLAND_DISPLAY
    // gives true.
    const bool fallback = ov::env::non_empty(env, "WAYLAND_DISPLAY").has_value();
    return parse_session_type(env("XDG_SESSION_TYPE"), fallback);
}

std::string describe_backend_failure(const HotkeyError& error)
{
    return fmt::format("Failed to start low-level keyboard monitoring: {}", to_string(error));
}

} // namespace ov::hotkey
