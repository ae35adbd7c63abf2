/*
 * Runs a headless sway as the nobody user and lets a test freeze it and let it go on. Construction
 * builds the root folder with the configuration, then the runtime folder, then the process, and
 * polls until both sockets exist and sway answers a version request. Pausing sends SIGSTOP and
 * waits for the kernel to report the stop; the guard it returns, or else the compositor's
 * destructor, sends SIGCONT.
 */
#include "sway.hpp"

#include "unprivileged.hpp"
#include "wait.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace ov::test {

namespace fs = std::filesystem;

namespace {

fs::path prepare_root(const TempDir& dir, const std::string& config)
{
    // mkdtemp makes this folder 0700. Mode 0711 lets nobody pass through to a path it knows, but
    // not list the folder.
    const fs::path& root = dir.path();
    // The unprivileged compositor reads its configuration from here.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::replace);
    // The temporary stream closes at the end of this statement, so the text is on file before sway
    // is started.
    std::ofstream(root / "config") << "xwayland disable\n" << config;
    fs::permissions(root / "config",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    return root;
}

fs::path make_runtime(const fs::path& root)
{
    fs::path runtime = root / "runtime";
    fs::create_directory(runtime);
    // The folder is made by the test's own user, so both the mode and the owner have to be set
    // before sway can create its sockets in it.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    UnprivilegedUser::nobody().hand_over(runtime);
    return runtime;
}

ChildProcess start_sway(const fs::path& root, const fs::path& runtime)
{
    return ChildProcess({
        .argv = UnprivilegedUser::nobody().command({"sway", "--config", (root / "config").string()}),
        .env =
            {
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"HOME", runtime.string()},
                {"WLR_BACKENDS", "headless"},
                {"WLR_RENDERER", "pixman"},
                {"WLR_LIBINPUT_NO_DEVICES", "1"},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"WAYLAND_SOCKET", std::nullopt},
                {"DISPLAY", std::nullopt},
                {"SWAYSOCK", std::nullopt},
                {"I3SOCK", std::nullopt},
                {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_CURRENT_DESKTOP", std::nullopt},
                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            },
        .log_file = root / "sway.log",
    });
}

// Sway answers IPC from its event loop, so an answer means the compositor is
// running; a SIGTERM before that would be lost to the loop's start.
bool answers_ipc(const fs::path& socket_path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // The path must fit together with its terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    // "i3-ipc", an empty payload, message type GET_VERSION (7).
    char request[14] = {'i', '3', '-', 'i', 'p', 'c'};
    // Both numbers go out in the machine's own byte order: 6 bytes of magic, 4 of length at offset
    // 6 and 4 of type at offset 10 make the 14 bytes of the request.
    const std::uint32_t length = 0, type = 7;
    std::memcpy(request + 6, &length, 4);
    std::memcpy(request + 10, &type, 4);
    if (::send(fd.get(), request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return false;
    pollfd reply{fd.get(), POLLIN, 0};
    char header[6];
    // Polling first bounds the wait to one second, since a bare recv would block for as long as
    // sway stays silent. The magic at the start of the reply is proof enough; the rest is dropped
    // with the connection.
    return ::poll(&reply, 1, 1000) == 1 && ::recv(fd.get(), header, sizeof header, 0) == sizeof header &&
           std::memcmp(header, "i3-ipc", 6) == 0;
}

struct Sockets {
    std::optional<fs::path> wayland;
    std::optional<fs::path> ipc;
};

Sockets find_sockets(const fs::path& runtime)
{
    Sockets found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(runtime, error)) {
        // The filter also drops the lock file that libwayland puts beside its socket, such as
        // wayland-1.lock, whose name would match the prefix below.
        if (!entry.is_socket(error))
            continue;
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-"))
            found.wayland = entry.path();
        else if (name.starts_with("sway-ipc.") && name.ends_with(".sock"))
            found.ipc = entry.path();
    }
    return found;
}

// The one-letter state of /proc/<pid>/stat: 'T' while stopped.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // If the process is gone the line stays empty and the result is '?', which callers see as "not
    // stopped".
    std::getline(stat, line);
    // The command name sits in parentheses and may hold spaces.
    const auto close = line.rfind(')');
    // In "42 (sway) T 1" the last ')' is at index 8, so the state letter is at index 10. Searching
    // from the right also copes with a ')' inside the name.
    if (close == std::string::npos || close + 2 >= line.size())
        return '?';
    return line[close + 2];
}

} // namespace

// Members are built in the order the class declares them, and each step here uses the one before.
// Destruction runs backwards, so the process goes before the folder that holds its log and
// sockets.
SwayCompositor::SwayCompositor(const std::string& config)
    : dir_("orvane-sway"),
      root_(prepare_root(dir_, config)),
      runtime_(make_runtime(root_)),
      process_(start_sway(root_, runtime_))
{
    Sockets sockets;
    const bool ready = wait_until(
        [&] {
            // An early exit ends the wait at once instead of using up the whole start-up time, so
            // a true result alone does not mean that sway is up.
            if (!process_.running())
                return true;
            sockets = find_sockets(runtime_);
            return sockets.wayland && sockets.ipc && answers_ipc(*sockets.ipc);
        },
        kStartUpWait);
    // This test has to come before the one on `ready`, which is also true when the process died.
    if (!process_.running())
        throw std::runtime_error("sway exited before it was ready:\n" + tail_of(root_ / "sway.log"));
    if (!ready)
        throw std::runtime_error("sway did not answer on its IPC socket:\n" + tail_of(root_ / "sway.log"));
    wayland_display_ = sockets.wayland->string();
    ipc_socket_ = sockets.ipc->string();
}

SwayCompositor::~SwayCompositor()
{
    // A stopped process would sit on its SIGTERM until the kill after the grace time.
    if (paused_)
        send_continue();
}

Environment SwayCompositor::environment() const
{
    return {{"WAYLAND_DISPLAY", wayland_display_}, {"SWAYSOCK", ipc_socket_}};
}

SwayCompositor::Paused SwayCompositor::pause()
{
    if (::kill(pid(), SIGSTOP) != 0)
        throw std::system_error(errno, std::generic_category(), "SIGSTOP sway");
    // Set before the wait, so that the destructor still continues the process if the wait below
    // fails and no guard is handed out.
    paused_ = true;
    // kill returns before the stop has taken effect, so the state is polled.
    if (!wait_until([&] { return process_state(pid()) == 'T'; }))
        throw std::runtime_error("sway did not stop on SIGSTOP");
    return Paused(*this);
}

void SwayCompositor::send_continue()
{
    ::kill(pid(), SIGCONT);
    paused_ = false;
    // The result is ignored because the destructors call this too. A vanished process reads as '?'
    // and ends the wait as well.
    wait_until([&] { return process_state(pid()) != 'T'; });
}

void SwayCompositor::Paused::resume()
{
    // Clearing the pointer first makes a second call do nothing, so the guard's destructor is
    // harmless after an explicit resume or a move. The guard must not outlive its compositor.
    if (auto* sway = std::exchange(sway_, nullptr))
        sway->send_continue();
}

} // namespace ov::test
