#include "hotkey/desktop/sway_config.hpp"

#include "core/env/home.hpp"
#include "core/base/fd.hpp"
#include "core/fs/bounded_read.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wordexp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>

namespace ov::hotkey::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;

// The folder in single quotes, so that wordexp takes it as it is.
std::string quoted(const fs::path& folder)
{
    std::string out = "'";
    for (const char c : folder.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Words {
    wordexp_t words{};
    ~Words() { wordfree(&words); }
};

} // namespace

SwayIncludeReader sway_include_files()
{
    return [](std::string_view pattern,
              const fs::path& folder) -> std::expected<std::vector<SwayConfigFile>, std::string> {
        std::string expression(pattern);
        // A relative name is the including file's neighbour; `~` and `$` begin
        // a name of their own.
        if (!expression.starts_with('/') && !expression.starts_with('~') && !expression.starts_with('$'))
            expression = quoted(folder) + "/" + expression;
        auto words = std::make_unique<Words>();
        const int expanded = ::wordexp(expression.c_str(), &words->words, WRDE_NOCMD);
        if (expanded != 0) {
            // Only a failure for want of memory leaves words to free.
            if (expanded != WRDE_NOSPACE)
                words->words = {};
            return std::unexpected("the include " + std::string(pattern) + " cannot be expanded");
        }
        std::vector<SwayConfigFile> files;
        for (std::size_t i = 0; i < words->words.we_wordc; ++i) {
            const fs::path named(words->words.we_wordv[i]);
            std::error_code ec;
            // A glob that matched nothing names itself: sway skips it, and so do we.
            if (!fs::exists(named, ec))
                continue;
            const auto resolved = fs::canonical(named, ec);
            if (ec)
                return std::unexpected("the included " + named.string() + " cannot be resolved");
            auto text = fs::is_regular_file(resolved, ec)
                            ? ov::core::read_file_bounded(resolved, kMaxConfigFileBytes, O_NONBLOCK)
                            : std::unexpected(std::make_error_code(std::errc::invalid_argument));
            if (!text)
                return std::unexpected("the included " + resolved.string() + " cannot be read");
            files.push_back({resolved, std::move(*text)});
        }
        return files;
    };
}

namespace {

// The configuration sway was started with: `-c` or `--config` of its command line.
std::optional<fs::path> configured_path(pid_t pid)
{
    const fs::path process = "/proc/" + std::to_string(pid);
    auto line = ov::core::read_file_bounded(process / "cmdline", 64 * 1024);
    if (!line)
        return std::nullopt;
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < line->size();) {
        const auto end = std::min(line->find('\0', start), line->size());
        arguments.push_back(line->substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::optional<std::string> named;
        const auto& argument = arguments[i];
        if ((argument == "-c" || argument == "--config") && i + 1 < arguments.size())
            named = arguments[i + 1];
        else if (argument.starts_with("--config="))
            named = argument.substr(9);
        else if (argument.starts_with("-c") && argument.size() > 2 && !argument.starts_with("--"))
            named = argument.substr(2);
        if (!named)
            continue;
        if (fs::path(*named).is_absolute())
            return fs::path(*named);
        std::error_code ec;
        const auto cwd = fs::read_symlink(process / "cwd", ec);
        return ec ? std::nullopt : std::optional(cwd / *named);
    }
    return std::nullopt;
}

std::optional<pid_t> socket_peer(const fs::path& socket)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = socket.string();
    if (!fd || text.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::copy(text.begin(), text.end(), address.sun_path);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return std::nullopt;
    return peer.pid;
}

} // namespace

fs::path sway_config_folder(const fs::path& socket, const ov::env::EnvLookup& env)
{
    if (const auto pid = socket_peer(socket))
        if (const auto path = configured_path(*pid))
            return path->parent_path();
    // sway's own search when it was given none.
    const auto home = ov::env::home_folder(env);
    auto config_home = ov::env::non_empty(env, "XDG_CONFIG_HOME");
    if (!config_home && home)
        config_home = *home + "/.config";
    std::vector<fs::path> candidates;
    if (home)
        candidates.push_back(fs::path(*home) / ".sway/config");
    if (config_home)
        candidates.push_back(fs::path(*config_home) / "sway/config");
    if (home)
        candidates.push_back(fs::path(*home) / ".i3/config");
    if (config_home)
        candidates.push_back(fs::path(*config_home) / "i3/config");
    candidates.insert(candidates.end(), {"/etc/sway/config", "/etc/i3/config"});
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (fs::exists(candidate, ec))
            return candidate.parent_path();
    }
    return "/etc/sway";
}

} // namespace ov::hotkey::desktop
