/*
 * Runs the virtual keyboard, and the Wayland backend above it, on a fake uinput that turns every
 * call into a line of text. The first tests open the keyboard through a UinputSlot, which keeps
 * the device between uses, and check the order of set-up, the clean-up after failures and the
 * handling of writes. The later ones type, paste and copy through WaylandBackend and compare key
 * codes, so the layout's mapping from characters to physical keys shows in the result. In those
 * lines a value of 1 is a press and 0 a release.
 */
#include "platform/wayland/uinput_keyboard.hpp"
#include "platform/wayland/wayland_backend.hpp"

#include "support/env_map.hpp"
#include "support/files.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <numeric>
#include <fmt/format.h>

namespace {

using namespace std::chrono_literals;

// The uinput calls as they were made; the device itself exists only here.
class FakeUinput final : public ov::platform::wayland::UinputSystem {
public:
    // Fails as the system call does, with -1 and errno, because the error text is built from
    // errno. The descriptor 7 is arbitrary, but it shows up in later lines and so proves that it
    // was passed on.
    int open_device() override
    {
        log.push_back("open");
        if (open_error) {
            errno = open_error;
            return -1;
        }
        return 7;
    }
    // Key bits go to a list of their own, as one line for each would swamp the log.
    int set_bit(int fd, unsigned long request, int value) override
    {
        if (request == UI_SET_EVBIT)
            log.push_back(fmt::format("evbit {} on {}", value, fd));
        else if (request == UI_SET_KEYBIT)
            keybits.push_back(value);
        return fail_step("bit");
    }
    int setup(int, const uinput_setup& setup) override
    {
        log.push_back(fmt::format("setup {} {:#x} {:#x} {} '{}' {}", setup.id.bustype, setup.id.vendor,
                                  setup.id.product, setup.id.version, setup.name, setup.ff_effects_max));
        return fail_step("setup");
    }
    int create(int) override
    {
        log.push_back("create");
        // Set once creation has been asked for, so that a server thread can tell whether a request
        // came before or after it.
        created.store(true);
        return fail_step("create");
    }
    // Takes bytes as a device would and rebuilds whole events from them, so the log is the same
    // however the caller splits its writes.
    ssize_t write(int, const void* bytes, std::size_t size) override
    {
        // A failed write takes no bytes and leaves no line, so an empty log means that no event
        // got through.
        if (write_failures > 0) {
            --write_failures;
            errno = EIO;
            return -1;
        }
        // A short write first, to prove the rest is sent.
        const std::size_t taken = short_writes > 0 ? (--short_writes, size / 2) : size;
        pending.insert(pending.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + taken);
        // If a short write cuts an event in two, its first part waits in pending until a later
        // call brings the rest.
        while (pending.size() >= sizeof(input_event)) {
            // Copied out because the byte buffer need not be aligned for an input_event.
            input_event event{};
            std::memcpy(&event, pending.data(), sizeof event);
            pending.erase(pending.begin(), pending.begin() + sizeof event);
            log.push_back(event.type == EV_KEY ? fmt::format("key {} {}", event.code, event.value)
                                               : fmt::format("syn {} {} {}", event.type, event.code, event.value));
        }
        // May be less than size; the caller has to go on from this point, not start over.
        return static_cast<ssize_t>(taken);
    }
    void close(int fd) override { log.push_back(fmt::format("close {}", fd)); }
    // Recorded instead of slept, so the tests can check the waits without spending the time.
    void pause(std::chrono::milliseconds duration) override
    {
        log.push_back(fmt::format("pause {}", duration.count()));
    }

    // Fails the one step named in failing_step. The name is empty by default and matches no step,
    // so all of them succeed.
    int fail_step(const char* step)
    {
        if (failing_step == step) {
            errno = EINVAL;
            return -1;
        }
        return 0;
    }

    std::vector<std::string> log;
    std::atomic<bool> created{false}; // read by peers on other threads
    std::vector<int> keybits;
    int open_error = 0;
    std::string failing_step;
    int write_failures = 0;
    int short_writes = 0;
    std::vector<char> pending;
};

TEST(UinputKeyboard, CreatedInOrderAndSettledBeforeTheFirstKey)
{
    auto fake = std::make_shared<FakeUinput>();
    ov::platform::wayland::UinputSlot slot(fake);
    {
        auto device = ov::platform::wayland::open_uinput_keyboard(slot);
        ASSERT_TRUE(device) << device.error();
        ASSERT_TRUE(device->keyboard().send_key(30, 1));
    }
    // Key events are enabled before setup, setup comes before create, and both pauses come before
    // the first key. Each key event is followed by a sync event, which tells readers that the
    // report is complete. There is no close at the end although the device object has gone out of
    // scope: the slot still holds it.
    EXPECT_EQ(fake->log,
              (std::vector<std::string>{"open", "evbit 1 on 7", "setup 3 0x1234 0x5678 1 'Orvane Virtual Keyboard' 0",
                                        "create", "pause 100", "pause 500", "key 30 1", "syn 0 0 0"}));
    // The codes 1 to 255; 0 is reserved in the kernel's list and is not enabled.
    std::vector<int> all(255);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(fake->keybits, all);

    // The device stays: no new calls, no new pause.
    fake->log.clear();
    {
        auto device = ov::platform::wayland::open_uinput_keyboard(slot);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->keyboard().tap_key(30, 0ms));
    }
    EXPECT_EQ(fake->log, (std::vector<std::string>{"key 30 1", "syn 0 0 0", "key 30 0", "syn 0 0 0"}));
}

TEST(UinputKeyboard, FailuresNameTheStepAndLeaveTheSlotEmptyUntilAccessIsGranted)
{
    auto fake = std::make_shared<FakeUinput>();
    ov::platform::wayland::UinputSlot slot(fake);
    fake->open_error = EACCES;
    auto denied = ov::platform::wayland::open_uinput_keyboard(slot);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), fmt::format("Failed to open /dev/uinput. Access denied or device missing. ({} (os error "
                                          "{}))",
                                          std::strerror(EACCES), EACCES));

    fake->open_error = 0;
    // Each of these steps fails with the descriptor already open, so it has to be closed again.
    // The slot must stay empty as well, or the next round would be given a half-made device.
    for (const char* step : {"bit", "setup", "create"}) {
        fake->failing_step = step;
        fake->log.clear();
        auto failed = ov::platform::wayland::open_uinput_keyboard(slot);
        ASSERT_FALSE(failed) << step;
        EXPECT_TRUE(failed.error().starts_with("Failed to create uinput device (")) << failed.error();
        EXPECT_EQ(fake->log.back(), "close 7") << step;
    }
    fake->failing_step.clear();
    fake->log.clear();
    ASSERT_TRUE(ov::platform::wayland::open_uinput_keyboard(slot));
    // A fresh open shows that none of the failed attempts left a device in the slot.
    EXPECT_EQ(fake->log.front(), "open");
}

TEST(UinputKeyboard, ShortWritesAreCompletedAndAFailedPressSendsNoRelease)
{
    auto fake = std::make_shared<FakeUinput>();
    ov::platform::wayland::UinputSlot slot(fake);
    auto device = ov::platform::wayland::open_uinput_keyboard(slot);
    ASSERT_TRUE(device);
    fake->log.clear();
    fake->short_writes = 1;
    // Only half of the first write is taken. One key line and one sync line show that the rest was
    // sent, with nothing lost or repeated.
    ASSERT_TRUE(device->keyboard().send_key(30, 0));
    EXPECT_EQ(fake->log, (std::vector<std::string>{"key 30 0", "syn 0 0 0"}));

    fake->log.clear();
    // Just one write is set to fail, so a release sent after the failed press would succeed and
    // appear in the log. The log has to stay empty, because a release must not follow a press that
    // never happened.
    fake->write_failures = 1;
    const auto tapped = device->keyboard().tap_key(30, 0ms);
    ASSERT_FALSE(tapped);
    EXPECT_EQ(tapped.error(), std::errc::io_error);
    EXPECT_TRUE(fake->log.empty());
}

// The backend on the fake device: the layout of XKB_DEFAULT_LAYOUT, no pauses
// but the device's.
class WaylandBackendKeys : public ::testing::Test {
protected:
    // Builds a backend on the shared fake. The token file lies in the temporary folder and the
    // portal's bus address points at a socket that does not exist, so a fallback to the portal
    // fails here instead of reaching the desktop of whoever runs the test.
    ov::platform::wayland::WaylandBackend backend(ov::test::EnvMap& env,
                                                  ov::platform::DesktopKind kind = ov::platform::DesktopKind::Sway)
    {
        ov::platform::SessionInfo session;
        session.is_wayland = true;
        session.desktop_kind = kind;
        return ov::platform::wayland::WaylandBackend(
            std::move(session), {},
            {.uinput = fake_,
             .portal = {.token_file = dir_.path() / "remote-desktop-token",
                        .bus_address = "unix:path=" + (dir_.path() / "no-bus").string()},
             .env = ov::test::env_lookup(env)});
    }

    // Keeps the key lines and cuts the four characters of "key ", so "key 42 1" becomes "42 1";
    // set-up, pauses and sync events drop out.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        for (const auto& line : fake_->log)
            if (line.starts_with("key "))
                out.push_back(line.substr(4));
        return out;
    }

    ov::test::TempDir dir_;
    std::shared_ptr<FakeUinput> fake_ = std::make_shared<FakeUinput>();
    // Zero delays, so that typing adds no waits of its own.
    ov::test::EnvMap env_{{"XKB_DEFAULT_LAYOUT", "de"},
                          {"ORVANE_WAYLAND_TYPE_KEY_HOLD_MS", "0"},
                          {"ORVANE_WAYLAND_TYPE_INTER_KEY_DELAY_MS", "0"},
                          {"ORVANE_WAYLAND_TYPE_MODIFIER_SETTLE_MS", "0"},
                          {"ORVANE_WAYLAND_TYPE_POST_SETTLE_MS", "0"}};
};

TEST_F(WaylandBackendKeys, TextIsTypedThroughTheLayoutOfTheSession)
{
    auto wayland = backend(env_);
    // Capital Z is shift (42) held around key 21. The é has no key of its own in this layout, so
    // it takes two taps, 13 for the dead accent and 18 for the e.
    ASSERT_TRUE(wayland.type_text("Zé", {}));
    // German: Z on the US Y key, é as dead acute then e.
    EXPECT_EQ(keys(), (std::vector<std::string>{"42 1", "21 1", "21 0", "42 0", "13 1", "13 0", "18 1", "18 0"}));
}

TEST_F(WaylandBackendKeys, OnHyprlandTheVirtualKeyboardIsMadeFirstAndTypesInItsOwnLayout)
{
    // Hyprland's request socket: the user's main keyboard is American, the
    // layout Hyprland gives our virtual keyboard German.
    const std::string signature = "orvane-test";
    // Has to match the signature and the runtime folder put into the environment below, from which
    // the backend works out the path.
    const auto socket = dir_.path() / "hypr" / signature / ".socket.sock";
    std::filesystem::create_directories(socket.parent_path());
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> requests; // with whether the device existed by then
    ov::test::SocketServer hyprland(socket, [&](ov::Fd connection) {
        const auto request = ov::test::read_once(connection.get());
        // Read before the answer is written, so the flag tells what had happened when the request
        // came in.
        const bool device_made = fake_->created.load();
        {
            std::lock_guard lock(mutex);
            requests.emplace_back(request, device_made);
        }
        // The virtual keyboard is listed only once it exists, as a compositor would do it. A
        // backend that asked too early would see only the American keyboard and press 44 for z
        // instead of 21.
        const bool listed = device_made && request == "j/devices";
        ov::test::write_bytes(connection.get(), listed ? R"j({"keyboards":[
            {"name":"at-keyboard","layout":"us","main":true},
            {"name":"orvane-virtual-keyboard","layout":"de","main":false}]})j"
                                                       : R"j({"keyboards":[
            {"name":"at-keyboard","layout":"us","main":true}]})j");
    });
    // With this variable gone, the German layout can come only from Hyprland's answer.
    env_.erase("XKB_DEFAULT_LAYOUT");
    env_["HYPRLAND_INSTANCE_SIGNATURE"] = signature;
    env_["XDG_RUNTIME_DIR"] = dir_.path().string();

    auto wayland = backend(env_, ov::platform::DesktopKind::Hyprland);
    ASSERT_TRUE(wayland.type_text("z", {}));
    {
        // The server's handler adds to the list on another thread.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front(), (std::pair<std::string, bool>{"j/devices", true}));
    }
    // German: z on the US Y key.
    EXPECT_EQ(keys(), (std::vector<std::string>{"21 1", "21 0"}));
}

TEST_F(WaylandBackendKeys, AnUntypableCharacterFailsBeforeAnyKey)
{
    auto wayland = backend(env_);
    // The untypable character appears twice in the text but once in the error, so repeats are
    // merged.
    const auto typed = wayland.type_text("a\u4E2Da\u4E2D", {});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error(), ov::platform::PlatformError::unsupported_characters({U'\u4E2D'}));
    // Not even an open is logged: the whole text is checked against the layout before the device
    // is touched, so no half-typed text is left behind.
    EXPECT_TRUE(fake_->log.empty());
}

TEST_F(WaylandBackendKeys, PasteShortcutsFollowTheLayoutForLetters)
{
    env_["XKB_DEFAULT_LAYOUT"] = "us";
    env_["XKB_DEFAULT_VARIANT"] = "dvorak";
    auto wayland = backend(env_);
    ASSERT_TRUE(wayland.paste(ov::platform::PasteShortcut::Default));
    // Insert is not a letter, so its code 110 is the same in any layout; only the keys for v and c
    // move.
    ASSERT_TRUE(wayland.paste(ov::platform::PasteShortcut::ShiftInsert));
    ASSERT_TRUE(wayland.copy());
    // Dvorak's v sits on the US period key (52), its c on the US i key (23).
    EXPECT_EQ(keys(), (std::vector<std::string>{"29 1", "52 1", "52 0", "29 0", "42 1", "110 1", "110 0", "42 0",
                                                "29 1", "23 1", "23 0", "29 0"}));
}

TEST_F(WaylandBackendKeys, WithoutUinputOrPortalTheFailureJoinsBothTexts)
{
    // The device cannot be opened and the portal has no bus, so both ways of sending keys fail and
    // the error has to explain each.
    fake_->open_error = ENOENT;
    auto wayland = backend(env_);
    const auto typed = wayland.type_text("a", {});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().kind(), ov::platform::PlatformError::Kind::Failed);
    EXPECT_TRUE(typed.error().text().starts_with("Failed to open /dev/uinput. Access denied or device missing. ("))
        << typed.error().text();
    // The parenthesis closes the uinput text, so this finds the seam where the portal's text is
    // joined on.
    EXPECT_NE(typed.error().text().find("); RemoteDesktop portal: "), std::string::npos) << typed.error().text();

    const auto pasted = wayland.paste(ov::platform::PasteShortcut::Default);
    ASSERT_FALSE(pasted);
    // Paste and copy put their own words in front of the same reason, while typing passes it on as
    // it is.
    EXPECT_TRUE(pasted.error().text().starts_with("Failed to simulate paste: Failed to open /dev/uinput."));
    const auto copied = wayland.copy();
    ASSERT_FALSE(copied);
    EXPECT_TRUE(copied.error().text().starts_with("Failed to simulate copy: "));
}

TEST_F(WaylandBackendKeys, AFailedKeyIsATypingFailure)
{
    auto wayland = backend(env_);
    ASSERT_TRUE(wayland.type_text("", {})); // opens the device
    // Set after the device is open, so the write that fails is the first one for the a. The error
    // then comes from sending the key and not from opening the device, which has a different text.
    fake_->write_failures = 1;
    const auto typed = wayland.type_text("a", {});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(),
              "[Wayland] Typing failed: " + std::error_code(EIO, std::system_category()).message());
}

} // namespace
