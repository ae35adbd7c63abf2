/*
 * Speaks sway's binary protocol: it encodes and sends messages, reads them back and turns payloads
 * into JSON. sway_request joins these steps into one exchange on a connection that closes when it
 * returns, and sway_run_command and sway_get_tree build on it. SwayEvents uses the same framing
 * but keeps its connection, and its subscription must be sent and answered before events are read.
 * Only the length in a header tells where a message ends, so a payload has to be read whole before
 * the next header.
 */
#include "platform/compositor/i3_ipc.hpp"

#include "core/json/bounded_parse.hpp"

#include <sys/socket.h>

namespace ov::platform::compositor {
namespace {

// Sent without a terminating zero: these 6 bytes and two 4-byte numbers make the 14 of
// kI3HeaderBytes.
constexpr std::string_view kMagic = "i3-ipc";

// Shifting sends the lowest byte first whatever the host's byte order: 258 (0x0102) becomes 02 01
// 00 00.
void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
}

// Reverses put_u32 by starting from the highest byte, so 02 01 00 00 gives 258 again. The caller
// must pass at least four bytes. The cast to unsigned char keeps a byte of 0x80 or more from being
// sign-extended into the upper bits.
std::uint32_t get_u32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

std::expected<Fd, IpcError> connect_sway(const std::filesystem::path& socket, SocketLimits limits)
{
    return connect_socket(socket, {.limits = limits, .peer_uid = std::nullopt});
}

} // namespace

// The path is not checked for existence, so a stale variable shows up only as a failed connect.
std::optional<std::filesystem::path> sway_socket_path(SwaySockets which, const ov::env::EnvLookup& env)
{
    if (auto path = env("SWAYSOCK"))
        return std::filesystem::path(*path);
    if (which == SwaySockets::SwaysockThenI3sock)
        if (auto path = env("I3SOCK"))
            return std::filesystem::path(*path);
    return std::nullopt;
}

// The length counts the payload alone, not the header: type 0 with the payload "exit" gives 18
// bytes, with 4 in the length field.
std::string encode_i3_ipc_message(std::uint32_t type, std::string_view payload)
{
    std::string message;
    message.reserve(kI3HeaderBytes + payload.size());
    message.append(kMagic);
    put_u32(message, static_cast<std::uint32_t>(payload.size()));
    put_u32(message, type);
    message.append(payload);
    return message;
}

std::expected<void, IpcError> send_i3_ipc_message(int fd, std::uint32_t type, std::string_view payload)
{
    return send_all(fd, encode_i3_ipc_message(type, payload));
}

std::expected<I3Message, IpcError> read_i3_ipc_message(int fd)
{
    auto header = read_exact(fd, kI3HeaderBytes);
    if (!header)
        return std::unexpected(header.error());
    const std::string_view bytes = *header;
    // The magic comes first because the two numbers mean nothing if the stream is not at the start
    // of a message.
    if (bytes.substr(0, kMagic.size()) != kMagic)
        return std::unexpected(IpcError{IpcErrorKind::NotIpcMessage, "not an i3-ipc message"});
    const std::uint32_t length = get_u32(bytes.substr(6, 4));
    const std::uint32_t type = get_u32(bytes.substr(10, 4));
    // This has to come before read_exact, which allocates the full count up front; a 32-bit length
    // could otherwise ask for almost 4 GiB.
    if (length > kMaxReplyBytes)
        return std::unexpected(IpcError{IpcErrorKind::TooLong, "the message is longer than 16 MiB"});
    // A length of 0 gives an empty payload without touching the socket.
    auto payload = read_exact(fd, length);
    if (!payload)
        return std::unexpected(payload.error());
    return I3Message{type, std::move(*payload)};
}

std::expected<nlohmann::ordered_json, IpcError> parse_i3_ipc_payload(std::string_view payload)
{
    auto value = ov::json::parse<nlohmann::ordered_json>(payload);
    // Both failures have the kind NotJson; only the text tells excessive nesting from bad syntax.
    if (!value)
        return std::unexpected(IpcError{IpcErrorKind::NotJson, value.error() == ov::json::ParseFailure::TooDeep
                                                                   ? "the reply is nested too deep"
                                                                   : "the reply is not JSON"});
    return std::move(*value);
}

std::expected<nlohmann::ordered_json, IpcError> sway_request(const std::filesystem::path& socket, I3MessageType type,
                                                             std::string_view payload, SocketLimits limits)
{
    auto fd = connect_sway(socket, limits);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto sent = send_i3_ipc_message(fd->get(), static_cast<std::uint32_t>(type), payload); !sent)
        return std::unexpected(sent.error());
    auto reply = read_i3_ipc_message(fd->get());
    if (!reply)
        return std::unexpected(reply.error());
    return parse_i3_ipc_payload(reply->payload);
}

std::expected<void, IpcError> sway_run_command(const std::filesystem::path& socket, std::string_view command,
                                               SocketLimits limits)
{
    auto reply = sway_request(socket, I3MessageType::RunCommand, command, limits);
    if (!reply)
        return std::unexpected(reply.error());
    // A reply that is not an array counts as refused, while an empty array passes because no
    // element contradicts it.
    bool succeeded = reply->is_array();
    if (succeeded)
        for (const auto& element : *reply) {
            const auto success = element.is_object() ? element.find("success") : element.end();
            // The order of these tests matters: the iterator is dereferenced only once it is known
            // to point at a member, and get<bool> would throw on a value of another type. With
            // [{"success":true},{"success":false}] the second element ends the loop and the whole
            // array becomes the error text.
            if (!element.is_object() || success == element.end() || !success->is_boolean() || !success->get<bool>()) {
                succeeded = false;
                break;
            }
        }
    if (!succeeded)
        return std::unexpected(IpcError{IpcErrorKind::Refused, reply->dump()});
    return {};
}

std::expected<nlohmann::ordered_json, IpcError> sway_get_tree(const std::filesystem::path& socket, SocketLimits limits)
{
    return sway_request(socket, I3MessageType::GetTree, {}, limits);
}

// Returns a pointer into the caller's tree, valid only while that tree lives unchanged. A node is
// tested before its children, so a focused container wins over anything inside it.
const nlohmann::ordered_json* find_sway_focused_node(const nlohmann::ordered_json& node)
{
    if (!node.is_object())
        return nullptr;
    if (const auto focused = node.find("focused");
        focused != node.end() && focused->is_boolean() && focused->get<bool>())
        return &node;
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto list = node.find(children);
        if (list == node.end() || !list->is_array())
            continue;
        for (const auto& child : *list)
            if (const auto* found = find_sway_focused_node(child))
                return found;
    }
    return nullptr;
}

std::expected<SwayEvents, IpcError> SwayEvents::subscribe(const std::filesystem::path& socket, std::string_view events,
                                                          SocketLimits handshake)
{
    auto fd = connect_sway(socket, handshake);
    if (!fd)
        return std::unexpected(fd.error());
    if (auto sent = send_i3_ipc_message(fd->get(), static_cast<std::uint32_t>(I3MessageType::Subscribe), events); !sent)
        return std::unexpected(sent.error());
    // The answer is stored without being parsed, so a caller that wants to know whether sway
    // accepted the subscription has to look at reply().
    auto reply = read_i3_ipc_message(fd->get());
    if (!reply)
        return std::unexpected(reply.error());
    // Events come whenever the desktop changes, so the wait for one has no limit.
    if (auto cleared = set_receive_limit(fd->get(), std::nullopt); !cleared)
        return std::unexpected(cleared.error());
    return SwayEvents(std::move(*fd), std::move(*reply));
}

// A blocked recv returns 0 after the shutdown, which read_exact reports as EndOfStream to the
// thread waiting in next.
void SwayEvents::interrupt() const
{
    ::shutdown(fd_.get(), SHUT_RDWR);
}

} // namespace ov::platform::compositor
