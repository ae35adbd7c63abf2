/*
 * Turns environment variables into a connected PulseAudio client. Possible socket paths are
 * gathered in order of preference, the first one that is a socket wins, and the connect functions
 * hand it to the client or return an error text.
 */
#include "audio/pulse_socket.hpp"

#include "audio/pulse_client.hpp"

#include <sys/stat.h>

#include <string_view>

namespace ov::audio {

namespace {

// stat follows symbolic links, so a link to a socket counts; a missing path, a folder or a regular
// file gives false.
bool is_socket_file(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

std::optional<std::filesystem::path> find_pulse_socket(const ov::env::EnvLookup& env)
{
    std::vector<std::filesystem::path> candidates;
    // "unix:/tmp/p" yields "/tmp/p"; a value with another prefix adds no candidate, and the search
    // goes on with the two folders.
    if (auto server = ov::env::non_empty(env, "PULSE_SERVER"); server && server->starts_with("unix:"))
        candidates.emplace_back(server->substr(5));
    if (auto runtime = ov::env::non_empty(env, "PULSE_RUNTIME_PATH"))
        candidates.push_back(std::filesystem::path(*runtime) / "native");
    if (auto xdg = ov::env::non_empty(env, "XDG_RUNTIME_DIR"))
        candidates.push_back(std::filesystem::path(*xdg) / "pulse" / "native");
    for (auto& candidate : candidates)
        if (is_socket_file(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_pulse_socket()
{
    return find_pulse_socket(ov::env::process_environment());
}

std::expected<std::unique_ptr<PulseClient>, std::string> pulse_connect()
{
    return pulse_connect(kPulseRequestTimeout);
}

std::expected<std::unique_ptr<PulseClient>, std::string> pulse_connect(std::chrono::milliseconds timeout)
{
    auto socket = find_pulse_socket();
    if (!socket)
        return std::unexpected("no PulseAudio server");
    auto client = PulseClient::connect(*socket, timeout);
    if (!client)
        return std::unexpected("PulseAudio: " + client.error().cause);
    // Moves the pointer out of the local result, so the caller becomes the client's owner.
    return std::move(*client);
}

} // namespace ov::audio
