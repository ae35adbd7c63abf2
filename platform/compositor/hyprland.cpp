/*
 * Finds a Hyprland instance's socket, exchanges one request for one whole reply, and reads the
 * event stream as lines. A path from find_hyprland_socket can go to hyprland_request or to
 * HyprlandEvents::connect, and both have connect_socket check the listener's user before any data
 * moves. A request's connection is closed once its reply is in. HyprlandEvents keeps its
 * connection and carries bytes left over from one next_line call to the next.
 */
#include "platform/compositor/hyprland.hpp"

#include "core/text/utf8.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <system_error>

namespace ov::platform::compositor {
namespace {

// What one read of the event stream takes at most.
constexpr std::size_t kEventChunk = 8192;

} // namespace

std::optional<std::filesystem::path> find_hyprland_socket(std::string_view file_name, HyprlandFolders folders,
                                                          const ov::env::EnvLookup& env)
{
    const auto signature = ov::env::non_empty(env, "HYPRLAND_INSTANCE_SIGNATURE");
    if (!signature)
        return std::nullopt;
    std::vector<std::filesystem::path> candidates;
    if (const auto runtime = env("XDG_RUNTIME_DIR"))
        candidates.push_back(std::filesystem::path(*runtime) / "hypr" / *signature / file_name);
    if (folders == HyprlandFolders::RuntimeThenTmp)
        candidates.push_back(std::filesystem::path("/tmp/hypr") / *signature / file_name);
    for (auto& candidate : candidates) {
        // With the error_code overload a failed lookup counts as a missing candidate instead of
        // throwing.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec))
            return std::move(candidate);
    }
    return std::nullopt;
}

std::expected<std::string, IpcError> hyprland_request(const std::filesystem::path& socket, std::string_view request,
                                                      SocketLimits limits, uid_t peer_uid)
{
    auto fd = connect_socket(socket, {.limits = limits, .peer_uid = peer_uid});
    if (!fd)
        return std::unexpected(fd.error());
    if (auto sent = send_all(fd->get(), request); !sent)
        return std::unexpected(sent.error());
    // Only the peer's close marks the end of the reply, so the receive limit applies to each read
    // and not to the whole exchange.
    auto reply = read_to_end(fd->get());
    if (!reply)
        return std::unexpected(reply.error());
    if (!ov::text::is_valid_utf8(*reply))
        return std::unexpected(IpcError{IpcErrorKind::NotUtf8, "stream did not contain valid UTF-8"});
    return reply;
}

bool hyprland_reply_ok(std::string_view reply)
{
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    // For " ok\n" first is 1 and last is 2, so the slice is "ok". A blank reply has to leave
    // before the subtraction, as both positions would be npos.
    const auto first = reply.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return false;
    const auto last = reply.find_last_not_of(kSpace);
    return reply.substr(first, last - first + 1) == "ok";
}

std::expected<HyprlandEvents, IpcError> HyprlandEvents::connect(const std::filesystem::path& socket, uid_t peer_uid)
{
    auto fd = connect_socket(socket, {.limits = {}, .peer_uid = peer_uid});
    if (!fd)
        return std::unexpected(fd.error());
    return HyprlandEvents(std::move(*fd));
}

std::expected<std::string, IpcError> HyprlandEvents::next_line()
{
    for (;;) {
        // Buffered lines go out before the socket is read again: "a\nb\nc" gives "a", then "b",
        // and "c" waits for its newline or the end of the stream.
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        // The exchange empties pending_, so an unfinished last line is returned once and the
        // following call reports EndOfStream.
        if (ended_) {
            if (pending_.empty())
                return std::unexpected(IpcError{IpcErrorKind::EndOfStream, "the event stream ended"});
            return std::exchange(pending_, {});
        }
        // pending_ holds no newline here, so its size is the length of one unfinished line.
        if (pending_.size() >= kMaxReplyBytes)
            return std::unexpected(IpcError{IpcErrorKind::TooLong, "an event line is longer than 16 MiB"});
        char chunk[kEventChunk];
        auto got = read_some(fd_.get(), chunk, sizeof chunk);
        if (!got)
            return std::unexpected(got.error());
        if (*got == 0)
            ended_ = true;
        pending_.append(chunk, *got);
    }
}

// Shutting down instead of closing keeps the descriptor valid for the reading thread, whose recv
// then returns 0 and takes next_line to its end-of-stream path.
void HyprlandEvents::interrupt() const
{
    ::shutdown(fd_.get(), SHUT_RDWR);
}

} // namespace ov::platform::compositor
