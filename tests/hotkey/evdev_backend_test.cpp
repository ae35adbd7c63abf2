// The input-device backend over devices in memory: what it reads, what it
// leaves alone, and the key messages it sends as devices come, go and lose events.

#include "fake_input_devices.hpp"
#include "hotkey/evdev/input_backend.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ov::hotkey::evdev {
namespace {

using namespace std::chrono_literals;
using test::FakeDeviceSpec;

const std::set<KeyCode> kKeyboard{1, 29, 30, kKeySpace};
const std::set<KeyCode> kPlainMouse{272, 273};
const std::set<KeyCode> kSideMouse{272, 273, kBtnSide};

class EvdevBackend : public ::testing::Test {
protected:
    std::expected<std::unique_ptr<BackendSession>, HotkeyError> start()
    {
        auto [tx, rx] = DispatchChannel::channel();
        receiver_.emplace(std::move(rx));
        return start_evdev_backend(std::move(tx), {.devices = devices_});
    }

    // The next key message, waiting up to `limit` for it.
    std::optional<KeyMessage> next(std::chrono::milliseconds limit = 10s)
    {
        auto message = receiver_->recv_until(std::chrono::steady_clock::now() + limit);
        if (!message)
            return std::nullopt;
        return std::get<KeyMessage>(*message);
    }

    void expect_next(KeyCode code, bool pressed)
    {
        auto message = next();
        ASSERT_TRUE(message) << "no message for " << code;
        EXPECT_EQ(message->code, code);
        EXPECT_EQ(message->pressed, pressed) << code;
    }

    // Blocks until the reader of `entry` waits for its device.
    void wait_read(const std::string& entry, std::chrono::milliseconds limit = 10s)
    {
        ASSERT_TRUE(ov::test::wait_until([&] { return devices_->being_read(entry); }, limit)) << entry;
    }

    std::shared_ptr<test::FakeInputDevices> devices_ = std::make_shared<test::FakeInputDevices>();
    std::optional<DispatchChannel::Receiver> receiver_;
};

TEST_F(EvdevBackend, KeysOfAKeyboardArriveInOrderAndItsAutoRepeatIsDropped)
{
    devices_->plug("event3", {.keys = kKeyboard});
    auto session = start();
    ASSERT_TRUE(session);
    wait_read("event3");
    devices_->key("event3", 29, 1);
    devices_->key("event3", kKeySpace, 1);
    for (int i = 0; i < 5; ++i)
        devices_->key("event3", kKeySpace, 2);
    devices_->key("event3", kKeySpace, 0);
    devices_->key("event3", 29, 0);
    expect_next(29, true);
    expect_next(kKeySpace, true);
    expect_next(kKeySpace, false);
    expect_next(29, false);
}

TEST_F(EvdevBackend, ADevicePluggedInAfterTheStartIsReadByTheNextScan)
{
    auto session = start();
    ASSERT_TRUE(session);
    devices_->plug("event7", {.keys = kKeyboard});
    // The rescan runs every 2 s; the wait allows for a busy machine.
    wait_read("event7", 15s);
    devices_->key("event7", 30, 1);
    expect_next(30, true);
}

TEST_F(EvdevBackend, DroppedEventsAreMadeUpFromTheKeyStateReadAgain)
{
    devices_->plug("event3", {.keys = kKeyboard});
    auto session = start();
    ASSERT_TRUE(session);
    wait_read("event3");
    devices_->key("event3", 29, 1);
    devices_->key("event3", 30, 1);
    expect_next(29, true);
    expect_next(30, true);
    // Lost: Control up, Space down. Key A stays down.
    devices_->drop_events("event3", {30, kKeySpace});
    expect_next(29, false);
    expect_next(kKeySpace, true);
    devices_->key("event3", kKeySpace, 0);
    expect_next(kKeySpace, false);
}

TEST_F(EvdevBackend, UnpluggingAKeyboardReleasesItsHeldKeysAndPluggingItBackReadsItAgain)
{
    devices_->plug("event3", {.keys = kKeyboard});
    auto session = start();
    ASSERT_TRUE(session);
    wait_read("event3");
    devices_->key("event3", 29, 1);
    devices_->key("event3", kKeySpace, 1);
    expect_next(29, true);
    expect_next(kKeySpace, true);
    devices_->unplug("event3");
    std::set<KeyCode> released;
    for (int i = 0; i < 2; ++i) {
        auto message = next();
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->pressed);
        released.insert(message->code);
    }
    EXPECT_EQ(released, (std::set<KeyCode>{29, kKeySpace}));
    devices_->plug("event9", {.keys = kKeyboard});
    wait_read("event9", 15s);
    devices_->key("event9", 1, 1);
    expect_next(1, true);
}

TEST_F(EvdevBackend, OurVirtualKeyboardAndMiceWithoutMiddleOrSideButtonsAreNotRead)
{
    devices_->plug("event1", {.name = std::string(kVirtualKeyboardName), .keys = kKeyboard});
    devices_->plug("event2", {.name = "Plain Mouse", .keys = kPlainMouse});
    devices_->plug("event4", {.name = "Side Mouse", .keys = kSideMouse});
    devices_->plug("event5", {.name = std::nullopt, .keys = kKeyboard});
    auto session = start();
    ASSERT_TRUE(session);
    wait_read("event4");
    wait_read("event5");
    devices_->key("event1", 30, 1);
    devices_->key("event2", 272, 1);
    devices_->key("event4", 272, 1);
    devices_->key("event4", kBtnSide, 1);
    devices_->key("event5", 31, 1);
    std::set<KeyCode> got;
    for (int i = 0; i < 3; ++i)
        if (auto message = next())
            got.insert(message->code);
    EXPECT_EQ(got, (std::set<KeyCode>{272, kBtnSide, 31}));
    EXPECT_FALSE(devices_->being_read("event1"));
    EXPECT_FALSE(devices_->being_read("event2"));
    // Nodes that are not event devices are never opened.
    EXPECT_EQ(devices_->times_opened("mice"), 0);
    EXPECT_EQ(devices_->times_opened("mouse0"), 0);
    EXPECT_EQ(devices_->times_opened("by-id"), 0);
}

struct PermissionCase {
    const char* name;
    std::vector<std::pair<std::string, FakeDeviceSpec>> devices;
    bool listing_fails;
    bool permission_needed;
};

class EvdevPermission : public EvdevBackend, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(EvdevPermission, OnlyAReadKeyboardCountsAsAccessWhenADeviceWasRefused)
{
    for (const auto& [entry, spec] : GetParam().devices)
        devices_->plug(entry, spec);
    devices_->fail_listing(GetParam().listing_fails);
    auto session = start();
    if (GetParam().permission_needed) {
        ASSERT_FALSE(session);
        EXPECT_EQ(to_string(session.error()),
                  "permission needed: reading /dev/input needs the user in the `input` group");
        // No reader is left behind: the channel closes once the start's sender
        // is gone, long before the wait could run out.
        const auto ended = receiver_->recv_until(std::chrono::steady_clock::now() + 60s);
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error(), ov::core::async::WaitError::Closed);
    } else {
        EXPECT_TRUE(session) << to_string(session.error());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EvdevPermission,
    ::testing::Values(PermissionCase{"ReadableMouseRefusedKeyboard",
                                     {{"event0", {.name = "Mouse", .keys = kSideMouse}},
                                      {"event1", {.keys = kKeyboard, .refused = true}}},
                                     false,
                                     true},
                      PermissionCase{"ReadableKeyboardRefusedMouse",
                                     {{"event0", {.name = "Mouse", .keys = kSideMouse, .refused = true}},
                                      {"event1", {.keys = kKeyboard}}},
                                     false,
                                     false},
                      PermissionCase{"NoDevicesAtAll", {}, false, false},
                      PermissionCase{
                          "OnlyAReadableMouse", {{"event0", {.name = "Mouse", .keys = kSideMouse}}}, false, false},
                      PermissionCase{"FolderCannotBeListed", {}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::hotkey::evdev
