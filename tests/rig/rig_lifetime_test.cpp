/*
 * Starts a rig with all parts, notes how to reach them, lets the rig go out of scope and checks
 * that they are gone. The addresses are copied out because the rig cannot be asked afterwards.
 * Each is first shown to answer while the rig lives, otherwise a wrong path would pass the later
 * checks.
 */
#include "support/desktop_rig.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace ov::test {
namespace {

bool unix_socket_answers(const std::string& path)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The struct is zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool display_answers(const std::string& display)
{
    xcb_connection_t* conn = xcb_connect(display.c_str(), nullptr);
    bool ok = !xcb_connection_has_error(conn);
    xcb_disconnect(conn);
    return ok;
}

// Cuts the file path out of a D-Bus address: "unix:path=/tmp/x/bus,guid=ab" gives "/tmp/x/bus".
// Without the prefix the text is taken from its start, without a comma to its end.
std::string socket_path(const std::string& address)
{
    auto at = address.find("unix:path=");
    auto path = address.substr(at == std::string::npos ? 0 : at + 10);
    return path.substr(0, path.find(','));
}

TEST(RigLifetime, NothingTheRigStartedOutlivesIt)
{
    std::string display, bus, pulse;
    std::filesystem::path root;
    pid_t xvfb = -1;
    {
        DesktopRig rig(RigParts::all());
        display = rig.display().display();
        xvfb = rig.display().pid();
        bus = socket_path(rig.session_bus().address());
        // Drops the five characters of a prefix such as "unix:" to leave the socket path.
        pulse = rig.audio().server().substr(5);
        root = rig.root();
        ASSERT_TRUE(display_answers(display));
        ASSERT_TRUE(unix_socket_answers(bus));
        ASSERT_TRUE(unix_socket_answers(pulse));
    }
    // The display number itself may already serve another test's Xvfb: check the server.
    EXPECT_TRUE(::kill(xvfb, 0) != 0 && errno == ESRCH);
    EXPECT_FALSE(unix_socket_answers(bus));
    EXPECT_FALSE(unix_socket_answers(pulse));
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
} // namespace ov::test
