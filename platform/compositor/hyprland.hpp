#pragma once

// Hyprland's two sockets: the request socket, where one connection carries one
// request and its whole reply, and the event socket, a stream of lines. Both
// are checked to belong to the user's own compositor before anything is sent
// or believed.

#include "core/base/fd.hpp"
#include "core/env/environment.hpp"
#include "platform/compositor/ipc_error.hpp"
#include "platform/compositor/socket.hpp"

#include <unistd.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::compositor {

inline constexpr std::string_view kHyprlandRequestSocket = ".socket.sock";
inline constexpr std::string_view kHyprlandEventSocket = ".socket2.sock";

// Where an instance folder may be: under XDG_RUNTIME_DIR only, or there and
// then under /tmp as older Hyprland releases kept it.
enum class HyprlandFolders { RuntimeOnly, RuntimeThenTmp };

// The socket `file_name` of the instance named by HYPRLAND_INSTANCE_SIGNATURE,
// the first candidate that exists (of any kind); nothing when the signature
// is unset or empty or no candidate exists.
std::optional<std::filesystem::path>
find_hyprland_socket(std::string_view file_name, HyprlandFolders folders,
                     const ov::env::EnvLookup& env = ov::env::process_environment());

// One request, written as given, and everything Hyprland sends before it
// closes the connection, as UTF-8 text.
std::expected<std::string, IpcError> hyprland_request(const std::filesystem::path& socket, std::string_view request,
                                                      SocketLimits limits, uid_t peer_uid = ::geteuid());

// Hyprland's answer to dispatch and keyword requests that succeeded.
bool hyprland_reply_ok(std::string_view reply);

// The event socket read line by line, without time-outs. `interrupt` may be
// called from another thread to end a blocked read.
class HyprlandEvents {
public:
    static std::expected<HyprlandEvents, IpcError> connect(const std::filesystem::path& socket,
                                                           uid_t peer_uid = ::geteuid());

    // The next line without its newline; a last line cut off by the end of the
    // stream still counts. EndOfStream once nothing is left.
    std::expected<std::string, IpcError> next_line();

    void interrupt() const;

private:
    explicit HyprlandEvents(Fd fd) : fd_(std::move(fd)) {}

    Fd fd_;
    std::string pending_;
    bool ended_ = false;
};

} // namespace ov::platform::compositor
