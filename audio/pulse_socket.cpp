#include "audio/pulse_socket.hpp"

#include <sys/stat.h>

#include <string_view>

namespace ov::audio {

namespace {

bool is_socket_file(const std::filesystem::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace

std::optional<std::filesystem::path> find_pulse_socket(const platform::EnvLookup& env)
{
    std::vector<std::filesystem::path> candidates;
    if (auto server = platform::non_empty(env, "PULSE_SERVER"); server && server->starts_with("unix:"))
        candidates.emplace_back(server->substr(5));
    if (auto runtime = platform::non_empty(env, "PULSE_RUNTIME_PATH"))
        candidates.push_back(std::filesystem::path(*runtime) / "native");
    if (auto xdg = platform::non_empty(env, "XDG_RUNTIME_DIR"))
        candidates.push_back(std::filesystem::path(*xdg) / "pulse" / "native");
    for (auto& candidate : candidates)
        if (is_socket_file(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_pulse_socket()
{
    return find_pulse_socket(platform::process_environment());
}

} // namespace ov::audio
