#include "app/commands/wayland_keyboard.hpp"

#include "platform/wayland/keyboard_grant.hpp"
#include "support/bus_connection.hpp"
#include "support/dbus_daemon.hpp"
#include "support/stub_portal.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;

// The keyboard-control request with the real probe, grant test and portal
// session, against a stub desktop portal on a private bus.
class KeyboardPortalRequest : public ::testing::Test {
protected:
    WaylandKeyboardContext context()
    {
        return {
            .wayland_session = true,
            .input_access = [] { return false; },
            .has_keyboard_control_grant = [this] { return ov::platform::wayland::has_keyboard_control_grant(token_); },
            .portal_offers_keyboard_control =
                [this] { return ov::platform::wayland::probe_remote_desktop_portal(connection_.get()); },
            .portal = std::make_shared<RemoteDesktopKeyboardPortal>(
                ov::platform::wayland::RemoteDesktopOptions{.token_file = token_, .bus_address = bus_.address()}),
            .notify = [this](std::string body) { notes_.push_back(std::move(body)); }};
    }

    ov::test::TempDir dir_;
    ov::test::DbusDaemon bus_{dir_.path(), ov::test::DbusDaemon::Role::Session};
    ov::test::BusConnection connection_ = ov::test::connect_bus(bus_.address(), nullptr);
    fs::path token_ = dir_.path() / "orvane/remote-desktop-token";
    std::vector<std::string> notes_;
};

TEST_F(KeyboardPortalRequest, AGrantIsSavedOnceAndThenNothingIsAsked)
{
    const ov::test::StubPortal portal(bus_.address(), {});
    EXPECT_TRUE(request_keyboard_portal(context()));
    EXPECT_TRUE(ov::platform::wayland::has_keyboard_control_grant(token_));
    EXPECT_TRUE(request_keyboard_portal(context()));
    EXPECT_EQ(portal.calls_of("CreateSession").size(), 1u);
    // The session was only for the dialog.
    EXPECT_EQ(portal.calls_of("Close").size(), 1u);
    EXPECT_EQ(notes_.size(), 1u);
}

TEST_F(KeyboardPortalRequest, ADeclinedDialogIsARefusalAndLeavesNoGrant)
{
    const ov::test::StubPortal portal(bus_.address(), {.start_response = 1});
    EXPECT_FALSE(request_keyboard_portal(context()));
    EXPECT_FALSE(ov::platform::wayland::has_keyboard_control_grant(token_));
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_EQ(notes_[1], "Keyboard control was not allowed. Orvane will ask again the next time it types.");
}

TEST_F(KeyboardPortalRequest, APortalWithoutKeyboardsIsNotAsked)
{
    const ov::test::StubPortal portal(bus_.address(), {.device_types = 2});
    EXPECT_TRUE(request_keyboard_portal(context()));
    EXPECT_TRUE(portal.calls_of("CreateSession").empty());
}

} // namespace
} // namespace ov::app::commands
