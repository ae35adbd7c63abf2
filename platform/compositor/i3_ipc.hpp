#pragma once

// sway's IPC socket, in the framing sway shares with i3: "i3-ipc", the
// payload's length and the message type as 32-bit little-endian numbers, then
// the payload (JSON in replies and events).

#include "core/base/fd.hpp"
#include "core/env/environment.hpp"
#include "platform/compositor/ipc_error.hpp"
#include "platform/compositor/socket.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::compositor {

enum class I3MessageType : std::uint32_t { RunCommand = 0, Subscribe = 2, GetTree = 4, GetConfig = 9, GetInputs = 100 };

inline constexpr std::size_t kI3HeaderBytes = 14;

struct I3Message {
    std::uint32_t type = 0;
    std::string payload;
};

// Which variables may name the socket: SWAYSOCK alone, or SWAYSOCK (set, even
// empty) and else I3SOCK.
enum class SwaySockets { SwaysockOnly, SwaysockThenI3sock };

std::optional<std::filesystem::path> sway_socket_path(SwaySockets which,
                                                      const ov::env::EnvLookup& env = ov::env::process_environment());

std::string encode_i3_ipc_message(std::uint32_t type, std::string_view payload);
std::expected<void, IpcError> send_i3_ipc_message(int fd, std::uint32_t type, std::string_view payload);

// One message: the header, then the payload it announces (at most 16 MiB).
std::expected<I3Message, IpcError> read_i3_ipc_message(int fd);

// A payload as one JSON value; white space may follow it, nothing else.
std::expected<nlohmann::ordered_json, IpcError> parse_i3_ipc_payload(std::string_view payload);

// One exchange on a connection of its own: the request, then one reply as JSON.
std::expected<nlohmann::ordered_json, IpcError> sway_request(const std::filesystem::path& socket, I3MessageType type,
                                                             std::string_view payload, SocketLimits limits);

// A command; it succeeded when every element of the reply array says
// "success": true. A refusal carries the reply as compact JSON.
std::expected<void, IpcError> sway_run_command(const std::filesystem::path& socket, std::string_view command,
                                               SocketLimits limits);

std::expected<nlohmann::ordered_json, IpcError> sway_get_tree(const std::filesystem::path& socket, SocketLimits limits);

// The focused node of a layout tree: depth first, tiled children before
// floating ones; only a "focused" that is JSON true counts.
const nlohmann::ordered_json* find_sway_focused_node(const nlohmann::ordered_json& node);

// A subscription: SUBSCRIBE with `events` (a JSON array text) under the
// handshake's limits, then events without a receive limit. `interrupt` may be
// called from another thread to end a blocked read.
class SwayEvents {
public:
    static std::expected<SwayEvents, IpcError> subscribe(const std::filesystem::path& socket, std::string_view events,
                                                         SocketLimits handshake);

    // The compositor's answer to the subscription, as sent.
    const I3Message& reply() const { return reply_; }
    std::expected<I3Message, IpcError> next() const { return read_i3_ipc_message(fd_.get()); }
    void interrupt() const;

private:
    SwayEvents(Fd fd, I3Message reply) : fd_(std::move(fd)), reply_(std::move(reply)) {}

    Fd fd_;
    I3Message reply_;
};

} // namespace ov::platform::compositor
