// The hotkey service on the key-watching backends it starts itself, over input
// devices in memory: a keyboard's keys reach the handler, a session whose only
// readable device is a mouse falls back to the portal, and the portal is left
// to the starter given for it.

#include "fake_handler.hpp"
#include "fake_input_devices.hpp"
#include "hotkey/monitoring/key_backends.hpp"
#include "hotkey/service.hpp"
#include "scripted_backends.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ov::hotkey::monitoring {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

ov::env::EnvLookup lookup(Env env)
{
    return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional(it->second);
    };
}

const std::set<KeyCode> kKeyboard{29, 57};
const std::set<KeyCode> kSideMouse{272, 273, 275};

class KeyBackendsTest : public ::testing::Test {
protected:
    std::shared_ptr<HotkeyService> make(const Env& env)
    {
        auto backends = std::make_shared<KeyBackends>(
            KeyBackends::Parts{.portal = portal, .env = lookup(env), .evdev = {.devices = devices}});
        return HotkeyService::create({.handler = handler,
                                      .settings = {.toggle = false},
                                      .backends = std::move(backends),
                                      .env = lookup(env)})
            .value();
    }

    std::shared_ptr<test::FakeHandler> handler = std::make_shared<test::FakeHandler>();
    std::shared_ptr<test::ScriptedBackends> portal = std::make_shared<test::ScriptedBackends>();
    std::shared_ptr<test::FakeInputDevices> devices = std::make_shared<test::FakeInputDevices>();
};

TEST_F(KeyBackendsTest, AKeyboardsHotkeyReachesTheHandlerThroughTheInputDevices)
{
    devices->plug("event0", {.keys = kKeyboard});
    auto service = make({{"XDG_SESSION_TYPE", "wayland"}});
    service->run_wayland_hotkey_start();
    ASSERT_TRUE(service->current_backend());
    EXPECT_EQ(service->current_backend()->kind, HotkeyBackendKind::Evdev);
    ASSERT_TRUE(ov::test::wait_until([&] { return devices->being_read("event0"); }));
    devices->key("event0", 29, 1);
    devices->key("event0", 57, 1);
    ASSERT_TRUE(ov::test::wait_until([&] { return handler->recording.load(); }))
        << ::testing::PrintToString(handler->take());
    devices->key("event0", 57, 0);
    devices->key("event0", 29, 0);
    EXPECT_TRUE(portal->tried().empty());
}

TEST_F(KeyBackendsTest, AReadableMouseBesideARefusedKeyboardSendsTheSessionToThePortal)
{
    devices->plug("event0", {.name = "Mouse", .keys = kSideMouse});
    devices->plug("event1", {.keys = kKeyboard, .refused = true});
    auto service = make({{"XDG_SESSION_TYPE", "wayland"}});
    service->run_wayland_hotkey_start();
    ASSERT_TRUE(service->current_backend());
    EXPECT_EQ(service->current_backend()->kind, HotkeyBackendKind::Portal);
    EXPECT_EQ(portal->tried(), std::vector{HotkeyBackendKind::Portal});
}

TEST_F(KeyBackendsTest, AForcedPortalGoesToItsOwnStarter)
{
    devices->plug("event0", {.keys = kKeyboard});
    auto service = make({{"OV_HOTKEY_BACKEND", "portal"}});
    ASSERT_TRUE(service->start_hotkey_service());
    EXPECT_EQ(portal->tried(), std::vector{HotkeyBackendKind::Portal});
    EXPECT_EQ(devices->times_opened("event0"), 0);
}

} // namespace
} // namespace ov::hotkey::monitoring
