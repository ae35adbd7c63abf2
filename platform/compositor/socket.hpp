#pragma once

// A Unix stream connection to a compositor with the limits its caller asks
// for. Each caller has its own time-outs (a focus query waits less than a
// window move may), so they are passed in rather than fixed here.

#include "core/base/fd.hpp"
#include "platform/compositor/ipc_error.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform::compositor {

// No reply or event we read comes near this; a peer that announces more is
// not read at all.
inline constexpr std::size_t kMaxReplyBytes = 16u * 1024u * 1024u;

struct SocketLimits {
    std::optional<std::chrono::microseconds> send{};    // none: a write may wait for ever
    std::optional<std::chrono::microseconds> receive{}; // none: a read may wait for ever
};

struct ConnectOptions {
    SocketLimits limits{};
    std::optional<uid_t> peer_uid{}; // when set, the listening process must run as this user
};

// Connects (close-on-exec), sets the limits, then checks the peer.
std::expected<Fd, IpcError> connect_socket(const std::filesystem::path& path, const ConnectOptions& options);

// Changes the receive limit of a connected socket; none waits for ever.
std::expected<void, IpcError> set_receive_limit(int fd, std::optional<std::chrono::microseconds> limit);

// Writes every byte, without SIGPIPE, resuming after interruptions.
std::expected<void, IpcError> send_all(int fd, std::string_view bytes);

// Reads exactly `count` bytes.
std::expected<std::string, IpcError> read_exact(int fd, std::size_t count);

// Reads until the peer closes the connection; more than `cap` bytes fails.
std::expected<std::string, IpcError> read_to_end(int fd, std::size_t cap = kMaxReplyBytes);

// One read of at most `size` bytes into `buffer`; 0 at the end of the stream.
std::expected<std::size_t, IpcError> read_some(int fd, char* buffer, std::size_t size);

} // namespace ov::platform::compositor
