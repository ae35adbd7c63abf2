/*
 * Binds a Unix stream socket and serves it from one thread, which accepts a connection, hands its
 * ownership to the handler and counts it once the handler returns. Destruction shuts the listener
 * down to wake a blocked accept and then joins the thread, so a handler that is still running
 * holds it up. The free functions are blocking helpers for either end of a connection, and they
 * retry when a signal interrupts the call.
 */
#include "support/socket_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace ov::test {

SocketServer::SocketServer(std::filesystem::path path, Handler handler)
    : path_(std::move(path)),
      handler_(std::move(handler))
{
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_)
        throw std::system_error(errno, std::system_category(), "socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path_.native();
    // The path must leave room for the NUL that the zeroed address supplies: where sun_path has
    // 108 bytes, 107 characters fit and 108 throw.
    if (text.size() >= sizeof address.sun_path)
        throw std::invalid_argument("socket path too long: " + text);
    std::memcpy(address.sun_path, text.data(), text.size());
    if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0)
        throw std::system_error(errno, std::system_category(), "bind " + text);
    thread_ = std::thread([this] {
        for (;;) {
            Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                // These errors concern one call or one connection, not the listener, so the thread
                // goes on accepting.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // the listener was shut down
            }
            handler_(std::move(connection));
            ++served_;
        }
    });
}

SocketServer::~SocketServer()
{
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::string read_once(int fd, std::size_t limit)
{
    std::string bytes(limit, '\0');
    for (;;) {
        const ssize_t got = ::recv(fd, bytes.data(), limit, 0);
        if (got < 0 && errno == EINTR)
            continue;
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }
}

std::optional<std::string> read_bytes(int fd, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::recv(fd, bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes already read are dropped: a peer that sends 3 of 8 bytes and closes gives nullopt.
        if (got <= 0)
            return std::nullopt;
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool write_bytes(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the
        // process instead of returning false.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

} // namespace ov::test
