// Which compositor route the probe picks from the environment and the sockets.

#include "hotkey/desktop/probe.hpp"

#include "core/log/log.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace ov::hotkey::desktop {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

ov::env::EnvLookup lookup(Env env)
{
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
}

// A socket file nobody listens on.
void dead_socket(const std::filesystem::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(CompositorProbe, WhichSocketDecidesAndWhyNoneIsChosen)
{
    const ov::test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "hypr/dead");
    dead_socket(dir.path() / "hypr/dead/.socket.sock");
    const ov::test::SocketServer sway(dir.path() / "sway.sock", [](Fd) {});
    const auto runtime = dir.path().string();
    const std::string sway_socket = sway.path().string();

    struct Case {
        Env env;
        std::string expected; // the warning's reason, or the route's info line
    };
    const std::vector<Case> cases = {
        {{{"I3SOCK", sway_socket}},
         "Hotkeys also reach the focused app (hotkey backend failed: no Hyprland or sway socket)"},
        {{{"HYPRLAND_INSTANCE_SIGNATURE", ""}, {"XDG_RUNTIME_DIR", runtime}, {"SWAYSOCK", sway_socket}},
         "Hotkeys kept from the focused app through sway binds"},
        {{{"XDG_CURRENT_DESKTOP", "GNOME-Classic:sway"}, {"SWAYSOCK", sway_socket}},
         "Hotkeys kept from the focused app through sway binds"},
        {{{"HYPRLAND_INSTANCE_SIGNATURE", "dead"}, {"XDG_RUNTIME_DIR", runtime}, {"SWAYSOCK", sway_socket}},
         "(hotkey backend failed: Hyprland socket: "},
        {{{"SWAYSOCK", (dir.path() / "missing.sock").string()}}, "no Hyprland or sway socket"},
    };
    for (const auto& c : cases) {
        ov::log::Capture capture;
        (void)probe_wayland_shortcuts(HotkeyBackendKind::Evdev, {.env = lookup(c.env)});
        const auto records = capture.records();
        EXPECT_TRUE(std::ranges::any_of(records, [&](const auto& record) {
            return record.message.find(c.expected) != std::string::npos;
        })) << c.expected;
    }
}

} // namespace
} // namespace ov::hotkey::desktop
