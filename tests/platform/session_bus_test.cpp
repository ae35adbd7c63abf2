// The process's shared session-bus connection when the bus goes away, and the
// private connections: where they go, what a failure says, and that they leave
// the bus when dropped.

#include "platform/dbus/session_bus.hpp"

#include "support/dbus_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ov::platform::dbus {
namespace {

using namespace std::chrono_literals;

// Handler for GDBus's "closed" signal. The last argument is the user data given to
// g_signal_connect, here the address of a bool, so that bool has to stay alive for as long as the
// signal can fire.
void note_closed(GDBusConnection*, gboolean, GError*, gpointer closed)
{
    *static_cast<bool*>(closed) = true;
}

TEST(SharedSessionBus, LosingTheBusLeavesTheProcessRunningAndItsCallsFail)
{
    // The threadsafe style runs the test program afresh for the child process instead of carrying
    // on from a plain fork, which would copy only the calling thread and leave locks held by
    // others stuck.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child because it changes the environment and kills the bus under a shared
    // connection. Its exit code tells the outcomes apart: 2 when no connection was made, 3 when
    // the loss went unheard or the later call still succeeded, 0 when both went as expected. GDBus
    // can end a process with a signal when its bus closes; that would not count as an exit with
    // code 0, so the test would fail.
    EXPECT_EXIT(
        {
            const ov::test::TempDir dir{"orvane-session-bus"};
            std::optional<ov::test::DbusDaemon> daemon(std::in_place, dir.path(), ov::test::DbusDaemon::Role::Session);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon->address().c_str(), 1);
            const auto bus = get_session_bus();
            if (!bus)
                std::_Exit(2);
            bool closed = false;
            g_signal_connect(bus.get(), "closed", G_CALLBACK(note_closed), &closed);
            daemon.reset();
            // The news reaches the connection's context as the main loop would run it.
            const bool heard = ov::test::wait_until(
                [&] {
                    // Runs only what is ready on the default context and never blocks, so the
                    // predicate returns and wait_until can keep to its 60 second limit. Without
                    // these turns the handler would not be called and the flag would stay false.
                    while (g_main_context_iteration(nullptr, FALSE)) {
                    }
                    return closed;
                },
                60s);
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            const auto call = call_session_bus(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"));
            std::_Exit(heard && !call ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

TEST(PrivateConnection, ReachesTheBusAtItsAddressAndLeavesItWhenDropped)
{
    const ov::test::TempDir dir{"orvane-private-bus"};
    const ov::test::DbusDaemon daemon(dir.path(), ov::test::DbusDaemon::Role::Session);
    auto connection = open_private_connection({.address = daemon.address()});
    ASSERT_TRUE(connection) << connection.error().message;
    // The name is copied into a string because the connection owns the characters GLib returns,
    // and the connection is dropped before the name is used for the last time.
    const std::string name = g_dbus_connection_get_unique_name(connection->get());
    // The daemon itself is asked, which proves that the connection reached this bus and not
    // another one.
    EXPECT_TRUE(daemon.name_has_owner(name));
    connection->reset();
    // The daemon learns of the disconnect on its own time, so the name may still have an owner
    // just after the reset; hence the polling.
    EXPECT_TRUE(ov::test::wait_until([&] { return !daemon.name_has_owner(name); }, 10s))
        << "a dropped connection stays on the bus";
}

// Where a connection with no address of its own goes, and what a failure says.
TEST(PrivateConnection, FindsTheSessionBusAsItsLookupSaysAndKeepsTheErrorKind)
{
    const ov::test::TempDir dir{"orvane-private-lookup"};
    const ov::test::DbusDaemon daemon(dir.path(), ov::test::DbusDaemon::Role::Session);
    // Two runtime folders: one gets a link named bus to the daemon's socket, the other stays empty
    // so that the lookup finds nothing there.
    const auto runtime_dir = dir.path() / "runtime";
    const auto empty_runtime_dir = dir.path() / "empty-runtime";
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::create_directories(empty_runtime_dir);
    // The daemon's socket where a session's runtime folder keeps its bus.
    std::filesystem::create_symlink(dir.path() / "session-bus", runtime_dir / "bus");
    // A well-formed address with no socket behind it. A case that follows it fails with
    // G_IO_ERROR_NOT_FOUND, so reaching the daemon shows that another address was used.
    const std::string absent = "unix:path=" + (dir.path() / "absent").string();

    struct Case {
        const char* name;
        std::string address;
        SessionLookup lookup;
        // All the variables the callback will answer for in this case; a name not listed counts as
        // unset.
        std::map<std::string, std::string> env;
        int error_code; // -1: the connection reaches the daemon
    };
    // Two rows expect the same error from different causes: in one the lookup finds no address at
    // all, in the other the address is given but its socket is missing. In the row where an
    // outright address wins, the environment names the absent socket, so following the environment
    // would fail.
    const Case cases[] = {
        {"the named address", "", SessionLookup::NoLaunch, {{"DBUS_SESSION_BUS_ADDRESS", daemon.address()}}, -1},
        {"the named address through GLib",
         "",
         SessionLookup::Glib,
         {{"DBUS_SESSION_BUS_ADDRESS", daemon.address()}},
         -1},
        {"the runtime folder's bus", "", SessionLookup::NoLaunch, {{"XDG_RUNTIME_DIR", runtime_dir.string()}}, -1},
        {"no bus anywhere, none started",
         "",
         SessionLookup::NoLaunch,
         {{"XDG_RUNTIME_DIR", empty_runtime_dir.string()}},
         G_IO_ERROR_NOT_FOUND},
        {"an address given outright wins",
         daemon.address(),
         SessionLookup::NoLaunch,
         {{"DBUS_SESSION_BUS_ADDRESS", absent}},
         -1},
        {"an address with no bus behind it", absent, SessionLookup::Glib, {}, G_IO_ERROR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The callback captures its own copy of the map and so does not depend on the table row.
        const auto env = c.env;
        auto connection =
            open_private_connection({.address = c.address,
                                     .lookup = c.lookup,
                                     .env = [env](std::string_view name) -> std::optional<std::string> {
                                         // The map's default comparison takes no string_view, so
                                         // the name has to become a string for the search.
                                         const auto found = env.find(std::string(name));
                                         return found == env.end() ? std::nullopt : std::optional(found->second);
                                     }});
        // GIOErrorEnum codes start at 0, which leaves -1 free to mean success.
        if (c.error_code < 0) {
            ASSERT_TRUE(connection) << c.name << ": " << connection.error().message;
            EXPECT_TRUE(daemon.name_has_owner(g_dbus_connection_get_unique_name(connection->get()))) << c.name;
        } else {
            // An assertion and not an expectation, because the next line reads the error, which
            // exists only when the connection failed.
            ASSERT_FALSE(connection) << c.name;
            EXPECT_TRUE(connection.error().is(G_IO_ERROR, c.error_code))
                << c.name << ": " << connection.error().domain << "/" << connection.error().code << " "
                << connection.error().message;
        }
    }
}

TEST(PrivateConnection, AStoppedAttemptSaysItWasCancelled)
{
    const ov::test::TempDir dir{"orvane-private-cancel"};
    const ov::test::DbusDaemon daemon(dir.path(), ov::test::DbusDaemon::Role::Session);
    Owned<GCancellable, g_object_unref> cancellable(g_cancellable_new());
    // Cancelled before the attempt begins, so the result does not hang on timing. The daemon is up
    // and its address is right, which leaves the cancellation as the expected reason for failing.
    g_cancellable_cancel(cancellable.get());
    auto connection = open_private_connection({.address = daemon.address()}, cancellable.get());
    ASSERT_FALSE(connection);
    EXPECT_TRUE(connection.error().is(G_IO_ERROR, G_IO_ERROR_CANCELLED)) << connection.error().message;
}

} // namespace
} // namespace ov::platform::dbus
