#pragma once

// The few compositor requests the indicator makes, over the compositor IPC
// library: one Hyprland request, one sway command, and the two event streams
// that tell of configuration reloads. Each call opens a connection of its own.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ov::app::indicator::ipc {

// The reply, or why there was none.
std::expected<std::string, std::string> hyprland_request(const std::filesystem::path& socket, std::string_view request);
// Success when every command of `command` succeeded; else the reply or the failure.
std::expected<void, std::string> sway_run_command(const std::filesystem::path& socket, std::string_view command);

// A connected stream of compositor events, one at a time.
class EventStream {
public:
    virtual ~EventStream() = default;
    // The next line (Hyprland) or event payload (sway); nothing once the
    // stream ended, failed, or `stop` was asked.
    virtual std::optional<std::string> next(std::stop_token stop) = 0;
};

// Hyprland's event socket (`.socket2.sock`); nothing when it cannot be connected.
std::unique_ptr<EventStream> open_hyprland_events(const std::filesystem::path& event_socket);
// sway's workspace events; nothing when the subscription failed.
std::unique_ptr<EventStream> subscribe_sway_workspace_events(const std::filesystem::path& socket);

} // namespace ov::app::indicator::ipc
