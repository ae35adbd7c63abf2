// The process's shared session-bus connection when the bus goes away.

#include "platform/dbus/session_bus.hpp"

#include "support/dbus_daemon.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace ov::platform::dbus {
namespace {

using namespace std::chrono_literals;

void note_closed(GDBusConnection*, gboolean, GError*, gpointer closed)
{
    *static_cast<bool*>(closed) = true;
}

TEST(SharedSessionBus, LosingTheBusLeavesTheProcessRunningAndItsCallsFail)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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

} // namespace
} // namespace ov::platform::dbus
