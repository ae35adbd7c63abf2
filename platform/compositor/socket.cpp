/*
 * Opens Unix stream sockets and moves bytes over them, reporting failures as IpcError values.
 * connect_socket hands out a descriptor only after the limits are set and any requested peer check
 * has passed; on an earlier return the Fd closes it. read_exact and read_to_end are both loops
 * over read_some, which handles interruptions and sorts time-outs from other failures. A limit is
 * kept by the kernel for each call, so a transfer made of several calls can take longer in total.
 */
#include "platform/compositor/socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

namespace ov::platform::compositor {
namespace {

// An expired SO_RCVTIMEO makes recv fail with EAGAIN or EWOULDBLOCK, which is how a time-out is
// told from a real failure.
IpcError io_error(int code)
{
    const bool timed_out = code == EAGAIN || code == EWOULDBLOCK;
    return system_error(timed_out ? IpcErrorKind::TimedOut : IpcErrorKind::Receive, code);
}

std::expected<void, IpcError> set_limit(int fd, int option, std::optional<std::chrono::microseconds> limit)
{
    // An all-zero timeval means no time-out to the kernel, so an absent limit clears an earlier
    // one, and a limit of 0 microseconds does the same. 1,500,000 microseconds become 1 s and
    // 500,000 us, since tv_usec must stay below a million.
    timeval value{};
    if (limit) {
        value.tv_sec = static_cast<time_t>(limit->count() / 1'000'000);
        value.tv_usec = static_cast<suseconds_t>(limit->count() % 1'000'000);
    }
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0)
        return std::unexpected(system_error(IpcErrorKind::Option, errno));
    return {};
}

} // namespace

std::expected<Fd, IpcError> connect_socket(const std::filesystem::path& path, const ConnectOptions& options)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must be shorter than sun_path, so that the zeroed structure still ends it with a
    // zero byte after the copy.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return std::unexpected(system_error(IpcErrorKind::Connect, ENAMETOOLONG));
    std::memcpy(address.sun_path, text.data(), text.size());

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return std::unexpected(system_error(IpcErrorKind::Connect, errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected(system_error(IpcErrorKind::Connect, errno));
    if (options.limits.receive)
        if (auto set = set_limit(fd.get(), SO_RCVTIMEO, options.limits.receive); !set)
            return std::unexpected(set.error());
    if (options.limits.send)
        if (auto set = set_limit(fd.get(), SO_SNDTIMEO, options.limits.send); !set)
            return std::unexpected(set.error());
    // The kernel supplies these credentials, so the check does not depend on anything the peer
    // writes.
    if (options.peer_uid) {
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return std::unexpected(system_error(IpcErrorKind::WrongPeer, errno));
        if (peer.uid != *options.peer_uid)
            return std::unexpected(IpcError{IpcErrorKind::WrongPeer, "the socket belongs to another user"});
    }
    return fd;
}

std::expected<void, IpcError> set_receive_limit(int fd, std::optional<std::chrono::microseconds> limit)
{
    return set_limit(fd, SO_RCVTIMEO, limit);
}

std::expected<void, IpcError> send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends
        // the process; with it the call fails with EPIPE and becomes a Send error.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            const bool timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
            return std::unexpected(system_error(timed_out ? IpcErrorKind::TimedOut : IpcErrorKind::Send, errno));
        }
        if (sent == 0)
            return std::unexpected(IpcError{IpcErrorKind::Send, "failed to write whole buffer"});
        // send may take only part of the data: if 4 of 10 bytes went out, the next round offers
        // the other 6.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

std::expected<std::size_t, IpcError> read_some(int fd, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, size, 0);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return std::unexpected(io_error(errno));
    }
}

std::expected<std::string, IpcError> read_exact(int fd, std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        // Asking only for what is lacking leaves the next message's bytes in the socket: if 10 of
        // 14 bytes have come, this read takes at most 4.
        auto got = read_some(fd, bytes.data() + filled, count - filled);
        if (!got)
            return std::unexpected(got.error());
        // A stream that ends early is an error, and the bytes read so far are dropped.
        if (*got == 0)
            return std::unexpected(IpcError{IpcErrorKind::EndOfStream, "failed to fill whole buffer"});
        filled += *got;
    }
    return bytes;
}

std::expected<std::string, IpcError> read_to_end(int fd, std::size_t cap)
{
    std::string bytes;
    char chunk[8192];
    for (;;) {
        auto got = read_some(fd, chunk, sizeof chunk);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            return bytes;
        // Tested before the append, so the buffer never grows past the cap; a reply of exactly cap
        // bytes still passes.
        if (bytes.size() + *got > cap)
            return std::unexpected(IpcError{IpcErrorKind::TooLong, "the reply is longer than 16 MiB"});
        bytes.append(chunk, *got);
    }
}

} // namespace ov::platform::compositor
