// The X11 key grabs and the XInput2 backend on a real X server, driven through
// XTEST and read back by the recorder client that holds the focus.

#include "core/async/named_thread.hpp"
#include "hotkey/x11/key_grab.hpp"
#include "hotkey/x11/raw_keys.hpp"
#include "platform/x11/x11_keys.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ov::hotkey::x11 {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// X keycodes lie eight above the Linux input codes that the raw key tests expect: space is 65 here
// and 57 there, Escape is 9 here and 1 there.
constexpr xcb_keycode_t kControl = 37;
constexpr xcb_keycode_t kSpace = 65;
constexpr xcb_keycode_t kEscape = 9;
constexpr xcb_keycode_t kOne = 10;
constexpr xcb_keycode_t kCapsLock = 66;
constexpr xcb_keycode_t kNumLock = 77;

// Both results are dereferenced without a check, so the accelerator text has to stay one that
// parses and maps to a key. Tests keep the returned value, because its id is what the grab events
// are compared with.
GrabKey control_space()
{
    auto accelerator = parse_accelerator("Control+Space");
    auto key = to_grab_key(*accelerator, false);
    return *key;
}

// The name both starts the collector thread and finds it again under /proc. Linux keeps at most 15
// characters of a thread name, so a longer one would not read back whole; this one has 10.
constexpr const char* kCollectorThread = "test-grabs";

// The state letter of this process's thread of that name: 'S' while it sleeps in a wait.
char thread_state(std::string_view name)
{
    // Each entry of this folder is one thread of the process, with its own comm and stat files.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // The kernel ends comm with a newline, so the comparison needs one too.
        if (test::read_file(task.path() / "comm") != std::string(name) + "\n")
            continue;
        const std::string stat = test::read_file(task.path() / "stat");
        // A stat line reads like "812 (test-grabs) S 1". The name may itself hold parentheses, so
        // the last ")" is taken as its end: here it is at index 15, and the state letter follows
        // at 17.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size())
            return stat[close + 2];
    }
    // Reached when no thread has the name or its stat line was too short. It differs from 'S', so
    // a caller that polls for sleep just keeps polling.
    return '?';
}

// Collects the grab events of a grabber on a thread of its own.
class GrabEvents {
public:
    // The thread starts in the initializer list and shares ownership of the grabber, so the
    // grabber lives at least as long as the loop. The loop ends once wait_event gives nothing
    // back.
    explicit GrabEvents(std::shared_ptr<X11KeyGrabber> grabber)
        : thread_(kCollectorThread, [this, grabber = std::move(grabber)](std::stop_token stop) {
              // The wait runs without the lock and only the append takes it, so events() can be
              // read while the collector is blocked.
              while (auto event = grabber->wait_event(stop)) {
                  std::lock_guard lock(mutex_);
                  events_.push_back(*event);
              }
          })
    {
    }
    // Returns a copy reduced to id and direction, so a test can compare it with a plain list while
    // the collector goes on appending.
    std::vector<std::pair<std::uint32_t, bool>> events() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::uint32_t, bool>> out;
        for (const auto& event : events_)
            out.emplace_back(event.id, event.pressed);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<GrabEvent> events_;
    // Declared last on purpose: the mutex and the list exist before the thread uses them, and the
    // thread is destroyed before they are.
    ov::core::async::NamedThread thread_;
};

class X11Keys : public ::testing::Test {
protected:
    // The layout is set before the connection is opened. A null display name makes xcb read
    // DISPLAY, which env_ has already pointed at this fixture's server. xcb_connect does not
    // return null on failure, so the error state has to be asked for.
    void SetUp() override
    {
        test::set_keyboard_layout(xvfb_->environment(), "us");
        connection_.reset(xcb_connect(nullptr, nullptr));
        ASSERT_EQ(xcb_connection_has_error(connection_.get()), 0);
    }

    test::KeyRecorder recorder()
    {
        return test::KeyRecorder(ORVANE_KEY_RECORDER, xvfb_->environment(), dir_.path() / "recorder.log");
    }

    // A failed ASSERT in a helper leaves only the helper, not the calling test. The sync after
    // each event keeps the events of a sequence in step with the server.
    void key(xcb_keycode_t code, bool press)
    {
        ASSERT_TRUE(platform::x11::xtest_fake_key(connection_.get(), code, press, 0));
        ASSERT_TRUE(platform::x11::x11_sync(connection_.get()));
    }
    void tap(xcb_keycode_t code)
    {
        key(code, true);
        key(code, false);
    }
    void button(std::uint8_t number, bool press)
    {
        // For a button event XTEST uses neither the root window nor the coordinates, hence the
        // zeros. Press and release are separate requests, told apart by the event type.
        xcb_test_fake_input(connection_.get(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number, XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
        ASSERT_TRUE(platform::x11::x11_sync(connection_.get()));
    }
    // Presses Control+Space, holds it for `hold` (long past the auto-repeat delay), releases it.
    void hold_control_space(std::chrono::milliseconds hold)
    {
        // Control goes down first, because a grab matches only when its modifier is already held
        // as the key is pressed. It comes up last, so Space is released with the modifier still
        // down.
        key(kControl, true);
        key(kSpace, true);
        // The hold itself is the case under test: the server repeats the key meanwhile.
        std::this_thread::sleep_for(hold);
        key(kSpace, false);
        key(kControl, false);
    }
    // A "1" tapped after the case: once it reached the recorder, so did everything before it.
    Events settled(test::KeyRecorder& into)
    {
        tap(kOne);
        Events events;
        // This is an EXPECT because ASSERT macros cannot be used in a function that returns a
        // value. On a timeout the test is marked failed and the events read last are still
        // returned.
        EXPECT_TRUE(test::wait_until([&] {
            events = into.key_events();
            return !events.empty() && events.back() == "release 1";
        }));
        return events;
    }

    // The order of these members matters. The server needs the folder, and the environment needs
    // the server. Destruction runs backwards: the connection closes, the environment is restored,
    // the server goes and the folder goes last. The optionals let a test end the server early.
    test::TempDir dir_{"orvane-x11-keys"};
    std::optional<test::Xvfb> xvfb_{std::in_place, dir_.path()};
    std::optional<test::ScopedEnv> env_{std::in_place, xvfb_->environment()};
    Owned<xcb_connection_t, xcb_disconnect> connection_;
};

TEST_F(X11Keys, AGrabbedCombinationHeldForTwoSecondsGivesOnePressAndOneReleaseAndNeverReachesTheFocusedClient)
{
    auto into = recorder();
    auto grabber = X11KeyGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error();
    const auto grab = control_space();
    ASSERT_TRUE((*grabber)->register_grab(grab));
    GrabEvents events(*grabber);

    hold_control_space(2s);
    // Waiting for two events is only the start. The exact comparison comes after settled(), so a
    // further press from auto-repeat would have had time to arrive and would make the list too
    // long.
    ASSERT_TRUE(test::wait_until([&] { return events.events().size() >= 2; }));
    const auto received = settled(into);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::uint32_t, bool>>{{grab.id, true}, {grab.id, false}}));
    EXPECT_EQ(std::ranges::count(received, "press space"), 0) << testing::PrintToString(received);
}

TEST_F(X11Keys, TheGrabHoldsWithNumLockAndCapsLockOn)
{
    auto grabber = X11KeyGrabber::open();
    ASSERT_TRUE(grabber) << grabber.error();
    const auto grab = control_space();
    ASSERT_TRUE((*grabber)->register_grab(grab));
    GrabEvents events(*grabber);
    // The three holds run with NumLock alone, then with both locks, then with CapsLock alone,
    // since the second NumLock tap switches it off. Each lock adds a modifier bit to the key
    // state, and a grab for Control alone would not match it.
    tap(kNumLock);
    hold_control_space(0ms);
    tap(kCapsLock);
    hold_control_space(0ms);
    tap(kNumLock);
    hold_control_space(0ms);
    // Three holds with one press and one release each make six events.
    EXPECT_TRUE(test::wait_until([&] { return events.events().size() >= 6; })) << events.events().size();
    EXPECT_EQ(events.events().size(), 6u);
    tap(kCapsLock);
}

TEST_F(X11Keys, ACombinationAnotherClientGrabbedIsAlreadyRegisteredAndAReleasedOneReachesTheClientAgain)
{
    auto into = recorder();
    auto first = X11KeyGrabber::open();
    auto second = X11KeyGrabber::open();
    ASSERT_TRUE(first && second);
    const auto grab = control_space();
    ASSERT_TRUE((*first)->register_grab(grab));
    // The X server gives a key combination on a window to one client at a time, so the second
    // request has to fail while the first grabber still holds it.
    auto refused = (*second)->register_grab(grab);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().already_registered);

    (*first)->unregister_grab(grab);
    hold_control_space(0ms);
    const auto received = settled(into);
    EXPECT_EQ(std::ranges::count(received, "press space"), 1) << testing::PrintToString(received);
    // Now free, the second client can take it.
    EXPECT_TRUE((*second)->register_grab(grab));
}

TEST_F(X11Keys, WhileTheRawKeysAreReadTheGrabOnlyKeepsTheCombinationAwayAndGivesNoEvents)
{
    auto into = recorder();
    // The flag is shared with the grabber and read while it runs. With it set, the grab still
    // swallows the combination but its events are dropped.
    auto raw_keys_running = std::make_shared<std::atomic<bool>>(true);
    auto grabber = X11KeyGrabber::open(raw_keys_running);
    ASSERT_TRUE(grabber) << grabber.error();
    const auto grab = control_space();
    ASSERT_TRUE((*grabber)->register_grab(grab));
    GrabEvents events(*grabber);
    hold_control_space(0ms);
    auto received = settled(into);
    // The server wrote the grab events to the grabber before the "1" to the recorder. Once the
    // collector sleeps again the grabber has read and dropped them all; flipping the flag any
    // earlier would let it deliver them after all.
    ASSERT_TRUE(test::wait_until([] { return thread_state(kCollectorThread) == 'S'; }));
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(std::ranges::count(received, "press space"), 0) << testing::PrintToString(received);
    // Once the raw keys stop, the grab's own events drive the hotkey again.
    raw_keys_running->store(false);
    hold_control_space(0ms);
    EXPECT_TRUE(test::wait_until([&] { return events.events().size() >= 2; }));
    // Exactly two events: those of the first hold must not turn up late next to those of the
    // second.
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::uint32_t, bool>>{{grab.id, true}, {grab.id, false}}));
}

class RawKeys : public X11Keys {
protected:
    // Starts a backend with a channel of its own. The only sender moves into the backend, so the
    // test holds none and the channel can close when the backend ends. A failed start gives null,
    // which the callers assert on.
    std::unique_ptr<BackendSession> start(RawKeyOptions options, std::optional<DispatchChannel::Receiver>& into)
    {
        auto [tx, rx] = DispatchChannel::channel();
        into.emplace(std::move(rx));
        auto session = start_x11_backend(std::move(tx), options);
        EXPECT_TRUE(session) << to_string(session.error());
        return session ? std::move(*session) : nullptr;
    }
    // Takes at most `count` messages, each with its own ten-second deadline. A missing message
    // ends the loop, so the caller sees a list that is too short instead of hanging.
    static std::vector<std::pair<KeyCode, bool>> drain(DispatchChannel::Receiver& from, std::size_t count)
    {
        std::vector<std::pair<KeyCode, bool>> got;
        while (got.size() < count) {
            auto message = from.recv_until(std::chrono::steady_clock::now() + 10s);
            if (!message)
                break;
            const auto& key = std::get<KeyMessage>(*message);
            got.emplace_back(key.code, key.pressed);
        }
        return got;
    }
};

TEST_F(RawKeys, KeysBecomeLinuxCodesAndOnlyTheMiddleAndSideButtonsCount)
{
    std::optional<DispatchChannel::Receiver> messages;
    auto session = start({.allow_xtest = true}, messages);
    ASSERT_TRUE(session);
    tap(kSpace);
    tap(kEscape);
    // The buttons that must be ignored come first, so one that slipped through would take a place
    // ahead of 274. Buttons 2, 8 and 9 become 274, 275 and 276. Two taps and three buttons, with
    // press and release, make the ten messages drained below.
    for (std::uint8_t number : {1, 3, 4, 5, 6, 7, 2, 8, 9}) {
        button(number, true);
        button(number, false);
    }
    EXPECT_EQ(drain(*messages, 10), (std::vector<std::pair<KeyCode, bool>>{{57, true},
                                                                           {57, false},
                                                                           {1, true},
                                                                           {1, false},
                                                                           {274, true},
                                                                           {274, false},
                                                                           {275, true},
                                                                           {275, false},
                                                                           {276, true},
                                                                           {276, false}}));
}

TEST_F(RawKeys, AKeyHeldPastTheAutoRepeatDelayGivesOnePressAndOneRelease)
{
    std::optional<DispatchChannel::Receiver> messages;
    auto session = start({.allow_xtest = true}, messages);
    ASSERT_TRUE(session);
    key(kSpace, true);
    std::this_thread::sleep_for(2s); // the hold under test
    key(kSpace, false);
    // Escape marks the end. A repeated press of Space would be queued before it and push it out of
    // the four messages read.
    tap(kEscape);
    EXPECT_EQ(drain(*messages, 4),
              (std::vector<std::pair<KeyCode, bool>>{{57, true}, {57, false}, {1, true}, {1, false}}));
}

TEST_F(RawKeys, SyntheticInputIsIgnoredUnlessAllowed)
{
    std::optional<DispatchChannel::Receiver> allowed;
    std::optional<DispatchChannel::Receiver> plain;
    auto with_xtest = start({.allow_xtest = true}, allowed);
    auto without = start({}, plain);
    // Both backends watch the same server and differ only in allow_xtest, so the one tap below is
    // seen under both settings.
    ASSERT_TRUE(with_xtest && without);
    tap(kSpace);
    EXPECT_EQ(drain(*allowed, 2), (std::vector<std::pair<KeyCode, bool>>{{57, true}, {57, false}}));
    // The deadline is the present moment, so this looks at what is queued without waiting.
    EXPECT_FALSE(plain->recv_until(std::chrono::steady_clock::now()));
}

TEST_F(RawKeys, AClosedServerEndsTheBackendAndItsChannel)
{
    std::optional<DispatchChannel::Receiver> messages;
    // It starts out false, so the check right after the start shows that the backend itself set
    // it.
    auto running = std::make_shared<std::atomic<bool>>(false);
    auto session = start({.allow_xtest = true, .running = running}, messages);
    ASSERT_TRUE(session);
    EXPECT_TRUE(running->load());
    // These go in the order the fixture's own teardown would use: the test's client first, the
    // server last.
    connection_.reset();
    env_.reset();
    xvfb_.reset();
    // The thread's sender was the last one: the channel closes with no message.
    auto message = messages->recv_until(std::chrono::steady_clock::now() + 30s);
    // A timeout would also give no message, so the error is compared to tell a closed channel from
    // a silent one.
    ASSERT_FALSE(message);
    EXPECT_EQ(message.error(), ov::core::async::WaitError::Closed);
    EXPECT_FALSE(running->load()) << "the grabs act on their own events again";
}

// Bit 16 of the flags marks a repeated key in XInput2. It drops a press but not a release, which
// must still get through to end the hold.
TEST(RawKeyMessage, RepeatedPressesAndCodesBelowEightAreDropped)
{
    EXPECT_FALSE(raw_key_message(RawKind::KeyPress, 65, 1u << 16));
    EXPECT_TRUE(raw_key_message(RawKind::KeyRelease, 65, 1u << 16));
    EXPECT_FALSE(raw_key_message(RawKind::KeyPress, 7, 0));
    EXPECT_FALSE(raw_key_message(RawKind::KeyRelease, 7, 0));
    // 8 is the lowest X keycode and maps to 0; 7 would fall below zero.
    EXPECT_EQ(raw_key_message(RawKind::KeyPress, 8, 0)->code, 0);
}

} // namespace
} // namespace ov::hotkey::x11
