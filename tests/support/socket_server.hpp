#pragma once

// A Unix stream socket server for tests that stand in for a local peer (a
// compositor's IPC socket). Connections are served one after another on the
// server's own thread, each by the handler; the socket file is removed and the
// thread joined when the server goes away.

#include "core/base/fd.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace ov::test {

class SocketServer {
public:
    using Handler = std::function<void(Fd connection)>;

    SocketServer(std::filesystem::path path, Handler handler);
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Connections the handler has finished with.
    int served() const { return served_.load(); }

private:
    std::filesystem::path path_;
    Fd listener_;
    Handler handler_;
    std::atomic<int> served_{0};
    std::thread thread_;
};

// One read of at most `limit` bytes, as a compositor reads a request written
// without a terminator; empty when the peer closed.
std::string read_once(int fd, std::size_t limit = 65536);
// Reads exactly `count` bytes; nothing when the peer closed first.
std::optional<std::string> read_bytes(int fd, std::size_t count);
// Writes all of `bytes`; false when the peer went away.
bool write_bytes(int fd, std::string_view bytes);

} // namespace ov::test
