#include "platform/compositor/i3_ipc.hpp"
#include "platform/layout/input_sources.hpp"
#include "platform/layout/watchers.hpp"

#include "support/dbus_daemon.hpp"
#include "support/env_map.hpp"
#include "support/environment.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <fstream>

namespace ov::platform::layout {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Counter {
    // Atomic because a watcher's thread raises it while the test's thread polls it.
    std::atomic<int> calls{0};
    // The callback keeps a pointer to this Counter, so the Counter must stay in place until the
    // watchers are gone.
    std::function<void()> callback()
    {
        return [this] { ++calls; };
    }
};

TEST(HyprlandLayoutWatch, AnActiveLayoutLineRefreshesAndDroppingTheWatchersEndsTheBlockedRead)
{
    const ov::test::TempDir runtime;
    const std::string signature = "orvane-layout-" + std::to_string(::getpid());
    const fs::path folder = runtime.path() / "hypr" / signature;
    fs::create_directories(folder);
    std::atomic<bool> client_left{false};
    // The socket path is built from the two variables in env below: XDG_RUNTIME_DIR, then "hypr",
    // then the instance signature.
    const ov::test::SocketServer events(folder / ".socket2.sock", [&](Fd connection) {
        // Both lines go out in one write, so the watcher has to split them itself and pass over
        // the window event to reach the layout event.
        ov::test::write_bytes(connection.get(), "activewindow>>kitty,~\nactivelayout>>at-keyboard,German\n");
        ov::test::read_once(connection.get()); // returns once the watcher shuts its socket
        client_left = true;
    });
    const ov::test::EnvMap env{{"HYPRLAND_INSTANCE_SIGNATURE", signature}, {"XDG_RUNTIME_DIR", runtime.path()}};

    Counter counter;
    auto watchers = start_layout_watchers(DesktopKind::Hyprland, counter.callback(), ov::test::env_lookup(env));
    ASSERT_TRUE(watchers);
    EXPECT_TRUE(ov::test::wait_until([&] { return counter.calls.load() == 1; }));
    // The server has nothing more to send, so the watcher sits in a read here. Unless the reset
    // shuts the socket, the handler stays in read_once and client_left never turns true.
    watchers.reset();
    EXPECT_TRUE(ov::test::wait_until([&] { return client_left.load(); }));
}

TEST(HyprlandLayoutWatch, WithoutTheEventSocketThereIsNoWatcher)
{
    const ov::test::TempDir runtime;
    const ov::test::EnvMap env{{"HYPRLAND_INSTANCE_SIGNATURE", "absent"}, {"XDG_RUNTIME_DIR", runtime.path()}};
    Counter counter;
    // The folder for the signature "absent" was never created, and the answer is null rather than
    // a watcher that stays idle.
    EXPECT_EQ(start_layout_watchers(DesktopKind::Hyprland, counter.callback(), ov::test::env_lookup(env)), nullptr);
}

TEST(SwayLayoutWatch, AnInputEventOfALayoutChangeRefreshes)
{
    namespace compositor = ov::platform::compositor;
    const ov::test::TempDir dir;
    std::atomic<bool> client_left{false};
    std::mutex mutex;
    std::string subscribed;
    const ov::test::SocketServer sway(dir.path() / "sway.sock", [&](Fd connection) {
        const auto header = ov::test::read_bytes(connection.get(), compositor::kI3HeaderBytes);
        if (!header)
            return;
        std::uint32_t length = 0;
        // An i3 message starts with the six bytes "i3-ipc", then the payload length in the
        // machine's own byte order. Copying the bytes avoids an unaligned read at offset 6.
        std::memcpy(&length, header->data() + 6, 4);
        {
            // The handler writes the string on the server's side while the test reads it later
            // under the same lock. It is filled before any event is sent, so a count of 1 means
            // that it is complete.
            std::lock_guard lock(mutex);
            subscribed = ov::test::read_bytes(connection.get(), length).value_or("");
        }
        // Type 2 answers the subscription. The messages after it have the top bit set, which marks
        // an event in the i3 protocol.
        ov::test::write_bytes(connection.get(), compositor::encode_i3_ipc_message(2, R"({"success":true})"));
        // An input event that changes no layout comes first; the refresh has to come from the
        // "xkb_layout" event after it.
        ov::test::write_bytes(connection.get(),
                              compositor::encode_i3_ipc_message(0x80000015u, R"({"change":"added","input":{}})"));
        ov::test::write_bytes(connection.get(),
                              compositor::encode_i3_ipc_message(0x80000015u, R"({"change":"xkb_layout","input":{}})"));
        ov::test::read_once(connection.get());
        client_left = true;
    });
    const ov::test::EnvMap env{{"SWAYSOCK", (dir.path() / "sway.sock").string()}};

    Counter counter;
    auto watchers = start_layout_watchers(DesktopKind::Sway, counter.callback(), ov::test::env_lookup(env));
    ASSERT_TRUE(watchers);
    EXPECT_TRUE(ov::test::wait_until([&] { return counter.calls.load() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(subscribed, R"(["input"])");
    }
    watchers.reset();
    EXPECT_TRUE(ov::test::wait_until([&] { return client_left.load(); }));
}

TEST(CosmicLayoutWatch, ReplacingTheSettingsFileByARenameRefreshes)
{
    const ov::test::TempDir home;
    const fs::path folder = home.path() / ".config/cosmic/com.system76.CosmicComp/v1";
    const ov::test::EnvMap env{{"HOME", home.path().string()}};
    Counter counter;
    // Without the settings folder there is no watcher. Once the folder exists there is one, even
    // though xkb_config itself has not been written yet.
    EXPECT_EQ(start_layout_watchers(DesktopKind::Cosmic, counter.callback(), ov::test::env_lookup(env)), nullptr);

    fs::create_directories(folder);
    auto watchers = start_layout_watchers(DesktopKind::Cosmic, counter.callback(), ov::test::env_lookup(env));
    ASSERT_TRUE(watchers);
    int written = 0;
    // The monitor is set up on the watcher's own thread: write until it has seen one.
    EXPECT_TRUE(ov::test::wait_until(
        [&] {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the rename puts it in place.
            std::ofstream(folder / "xkb_config.tmp") << "(layout: \"de\", n: " << ++written << ")";
            fs::rename(folder / "xkb_config.tmp", folder / "xkb_config");
            return counter.calls.load() > 0;
        },
        10s, 500ms)); // beyond the quiet period, so that a burst can end
}

TEST(GSettingsLayoutWatch, AChangeOfTheSourcesRefreshes)
{
    // GSettings' in-memory backend, chosen for this process by the sources test's file.
    ASSERT_STREQ(::getenv("GSETTINGS_BACKEND"), "memory");
    Counter counter;
    auto watchers = start_layout_watchers(DesktopKind::Gnome, counter.callback());
    ASSERT_TRUE(watchers);
    GSettings* settings = g_settings_new(kGnomeInputSources);
    std::uint32_t current = 0;
    EXPECT_TRUE(ov::test::wait_until(
        [&] {
            // Counts 1, 2, 3 and so on, so that each write differs from the value stored before
            // it.
            g_settings_set_uint(settings, "current", ++current);
            return counter.calls.load() > 0;
        },
        10s, 500ms)); // beyond the quiet period, so that a burst can end
    // The in-memory settings last as long as the process, so a changed value would be visible to
    // later tests.
    g_settings_reset(settings, "current");
    g_object_unref(settings);
    watchers.reset();
}

TEST(KdeLayoutWatch, ASignalOfTheKeyboardLayoutsInterfaceRefreshes)
{
    const ov::test::TempDir dir;
    const ov::test::DbusDaemon bus(dir.path(), ov::test::DbusDaemon::Role::Session);
    // The call below passes no lookup of its own, so the bus is announced through the process
    // environment. Locals end in reverse order, which ends this override before the daemon.
    const ov::test::ScopedEnv scoped(bus.environment());
    Counter counter;
    auto watchers = start_layout_watchers(DesktopKind::Kde, counter.callback());
    ASSERT_TRUE(watchers);

    GDBusConnection* sender = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(sender, nullptr);
    // The watcher subscribes on its own thread: signal until it has heard one.
    EXPECT_TRUE(ov::test::wait_until(
        [&] {
            // No destination is named, so the signal is broadcast. Emitting consumes the floating
            // variant, which is why each round builds a new one.
            g_dbus_connection_emit_signal(sender, nullptr, "/Layouts", "org.kde.KeyboardLayouts", "layoutChanged",
                                          g_variant_new("(u)", 1u), nullptr);
            // Emitting only queues the message; the flush sends it before the count is looked at.
            g_dbus_connection_flush_sync(sender, nullptr, nullptr);
            return counter.calls.load() > 0;
        },
        10s, 500ms)); // beyond the quiet period, so that a burst can end
    g_object_unref(sender);
    watchers.reset();
}

} // namespace
} // namespace ov::platform::layout
