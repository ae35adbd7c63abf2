#include "hotkey/service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace ov::hotkey {

namespace {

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
    if (const auto forced = env("OV_HOTKEY_BACKEND")) {
        if (*forced == "portal" || *forced == "evdev")
            return true;
        if (*forced == "x11")
            return false;
    }
    const bool fallback = ov::env::non_empty(env, "WAYLAND_DISPLAY").has_value();
    return parse_session_type(env("XDG_SESSION_TYPE"), fallback);
}

std::string describe_backend_failure(const HotkeyError& error)
{
    return fmt::format("Failed to start low-level keyboard monitoring: {}", to_string(error));
}

std::string_view summarize_hotkey_error(std::string_view text)
{
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    struct Row {
        std::array<std::string_view, 3> parts;
        std::string_view reason;
    };
    static constexpr std::array<Row, 8> kRows{{
        {{"reserved by the system"}, "reserved by system"},
        {{"permission"}, "permission needed"},
        {{"timed out"}, "timed out"},
        {{"claimable"}, "in use"},
        {{"monitoring", "backend", "registration failed"}, "monitoring unavailable"},
        {{"invalid"}, "invalid"},
        {{"must", "multiple"}, "invalid"},
        {{"only supported"}, "invalid"},
    }};
    for (const auto& row : kRows)
        if (std::ranges::any_of(row.parts, [&](std::string_view part) { return !part.empty() && has(part); }))
            return row.reason;
    return "in use";
}

} // namespace ov::hotkey
