#pragma once

// The focused window as a Wayland desktop reports it: Hyprland's active
// window, sway's focused node and our GNOME Shell helper's answer. Each
// answers nothing on any failure; the caller decides what that means.

#include "core/env/environment.hpp"
#include "platform/compositor/socket.hpp"
#include "platform/focused_app/identity.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string_view>

namespace ov::platform::focused_app {

// Every read and write of a focus query waits at most this long.
inline constexpr ov::platform::compositor::SocketLimits kFocusSocketLimits{
    .send = std::chrono::microseconds(900'000), .receive = std::chrono::microseconds(900'000)};

// The GNOME Shell helper extension's D-Bus address.
inline constexpr const char* kGnomeHelperName = "com.orvane.DuvozEvirir";
inline constexpr const char* kGnomeHelperPath = "/com/orvane/DuvozEvirir";

// The identities read from each desktop's answer.
std::optional<WindowIdentity> hyprland_window_identity(std::string_view reply);
std::optional<WindowIdentity> sway_window_identity(const nlohmann::ordered_json& node);
std::optional<WindowIdentity> gnome_window_identity(std::string_view reply);

std::optional<FocusedApp> hyprland_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup);
std::optional<FocusedApp> sway_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup);
std::optional<FocusedApp> gnome_focused_app(const EntryLookup& lookup);

} // namespace ov::platform::focused_app
