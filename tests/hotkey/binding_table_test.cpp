#include "hotkey/binding_table.hpp"

#include "core/async/named_thread.hpp"
#include "hotkey/capture.hpp"
#include "hotkey/dispatcher.hpp"
#include "hotkey/modifier_match.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace {

using namespace ov::hotkey;
using Events = std::vector<HotkeyEvent>;

constexpr HotkeyEvent pressed(std::uint32_t id) { return {HotkeyEventKind::Pressed, id}; }
constexpr HotkeyEvent released(std::uint32_t id) { return {HotkeyEventKind::Released, id}; }
constexpr HotkeyEvent other_key(std::uint32_t id) { return {HotkeyEventKind::OtherKey, id}; }

class Dispatcher : public testing::Test {
protected:
    void bind(std::uint32_t id, const char* text, bool exact)
    {
        auto accelerator = parse_accelerator(text);
        ASSERT_TRUE(accelerator.has_value()) << text;
        table.add(id, *accelerator, exact);
    }
    // The events one key message yields, as the dispatcher hands them on.
    Events key(KeyCode code, bool down)
    {
        Events events;
        table.dispatch(KeyMessage{code, down},
                       [&](HotkeyEventKind kind, std::uint32_t id) { events.push_back({kind, id}); });
        return events;
    }
    Events down(KeyCode code) { return key(code, true); }
    Events up(KeyCode code) { return key(code, false); }

    BindingTable table;
};

TEST_F(Dispatcher, StrictKeyHotkeyIsPressedOnceAndReleasedByItsKey)
{
    bind(1, "Control+Space", true);
    EXPECT_EQ(down(KEY_LEFTCTRL), Events{});
    EXPECT_EQ(down(KEY_SPACE), Events{pressed(1)});
    EXPECT_EQ(down(KEY_SPACE), Events{}); // auto-repeat
    EXPECT_EQ(up(KEY_SPACE), Events{released(1)});
    EXPECT_EQ(down(KEY_LEFTSHIFT), Events{});
    EXPECT_EQ(down(KEY_SPACE), Events{}); // Shift is not part of the hotkey
}

TEST_F(Dispatcher, ReleasingARequiredModifierReleasesTheHotkey)
{
    bind(1, "Control+Space", true);
    down(KEY_RIGHTCTRL);
    EXPECT_EQ(down(KEY_SPACE), Events{pressed(1)});
    EXPECT_EQ(up(KEY_RIGHTCTRL), Events{released(1)});
    EXPECT_EQ(up(KEY_SPACE), Events{});
}

TEST_F(Dispatcher, NonStrictHotkeyMatchesWithOtherModifiersHeld)
{
    bind(3, "Escape", false);
    down(KEY_LEFTCTRL);
    down(KEY_LEFTSHIFT);
    EXPECT_EQ(down(KEY_ESC), Events{pressed(3)});
    // Letting go of an unrelated modifier does not release it.
    EXPECT_EQ(up(KEY_LEFTSHIFT), Events{});
    EXPECT_EQ(up(KEY_ESC), Events{released(3)});
}

TEST_F(Dispatcher, ModifierOnlyHotkeyReportsOtherKeysWhileHeld)
{
    bind(1, "Control+Super", true);
    EXPECT_EQ(down(KEY_LEFTCTRL), Events{});
    EXPECT_EQ(down(KEY_LEFTMETA), Events{pressed(1)});
    EXPECT_EQ(down(KEY_C), Events{other_key(1)});
    EXPECT_EQ(down(KEY_LEFTSHIFT), Events{}); // a modifier is no other key
    EXPECT_EQ(up(KEY_LEFTMETA), Events{released(1)});
    EXPECT_EQ(down(KEY_V), Events{});
}

TEST_F(Dispatcher, ModifierOnlyHotkeyNeedsNothingButItsModifiersHeld)
{
    bind(1, "Control+Super", true);
    down(KEY_LEFTSHIFT);
    down(KEY_LEFTCTRL);
    EXPECT_EQ(down(KEY_LEFTMETA), Events{});
    up(KEY_LEFTSHIFT);
    up(KEY_LEFTMETA);
    down(KEY_A);
    EXPECT_EQ(down(KEY_LEFTMETA), Events{}); // A is still down
    up(KEY_A);
    up(KEY_LEFTMETA);
    EXPECT_EQ(down(KEY_RIGHTMETA), Events{pressed(1)});
}

TEST_F(Dispatcher, HotkeyWithAKeyNeverReportsOtherKeys)
{
    bind(1, "Control+Space", true);
    down(KEY_LEFTCTRL);
    down(KEY_SPACE);
    EXPECT_EQ(down(KEY_A), Events{});
    EXPECT_EQ(up(KEY_A), Events{});
}

TEST_F(Dispatcher, SidedModifierMatchesOnlyItsOwnSide)
{
    bind(1, "LeftShift+K", true);
    down(KEY_RIGHTSHIFT);
    EXPECT_EQ(down(KEY_K), Events{});
    up(KEY_K);
    up(KEY_RIGHTSHIFT);
    down(KEY_LEFTSHIFT);
    EXPECT_EQ(down(KEY_K), Events{pressed(1)});
}

TEST_F(Dispatcher, RightAltHotkeyToleratesControlAsAltGrTypesIt)
{
    bind(1, "AltGr+K", true);
    down(KEY_RIGHTALT);
    down(KEY_LEFTCTRL);
    EXPECT_EQ(down(KEY_K), Events{pressed(1)});
    up(KEY_K);
    down(KEY_LEFTSHIFT);
    EXPECT_EQ(down(KEY_K), Events{}); // Shift is not tolerated
}

TEST_F(Dispatcher, MouseBackAndForwardButtonsCountAsMouseFourAndFive)
{
    bind(1, "Mouse5", true);
    bind(2, "Mouse4", true);
    EXPECT_EQ(down(kMouseForward), Events{pressed(1)});
    EXPECT_EQ(up(kMouseForward), Events{released(1)});
    EXPECT_EQ(down(kMouseExtra), Events{pressed(1)});
    EXPECT_EQ(down(kMouseForward), Events{}); // the same button held on two devices
    EXPECT_EQ(up(kMouseExtra), Events{released(1)});
    EXPECT_EQ(down(kMouseBack), Events{pressed(2)});
    EXPECT_EQ(up(kMouseSide), Events{released(2)});
}

TEST_F(Dispatcher, OneKeyPressingSeveralHotkeysReportsThemInAscendingId)
{
    bind(3, "Escape", false);
    bind(1, "Ctrl+Escape", true);
    down(KEY_LEFTCTRL);
    EXPECT_EQ(down(KEY_ESC), (Events{pressed(1), pressed(3)}));
    EXPECT_EQ(up(KEY_ESC), (Events{released(1), released(3)}));
}

TEST_F(Dispatcher, CodesWithoutABindingAndStrayReleasesAreIgnored)
{
    bind(1, "Control+Space", true);
    EXPECT_EQ(up(KEY_LEFTCTRL), Events{}); // held before the dispatcher started
    EXPECT_EQ(down(KEY_Q), Events{});
    EXPECT_EQ(up(KEY_Q), Events{});
    down(KEY_LEFTCTRL);
    EXPECT_EQ(down(KEY_SPACE), Events{pressed(1)});
}

TEST_F(Dispatcher, ReplacedBindingStartsReleased)
{
    bind(1, "Control+Space", true);
    down(KEY_LEFTCTRL);
    down(KEY_SPACE);
    bind(1, "Control+A", true);
    EXPECT_EQ(up(KEY_SPACE), Events{});
    EXPECT_EQ(down(KEY_A), Events{pressed(1)});
    EXPECT_TRUE(table.remove(1));
    EXPECT_FALSE(table.remove(1));
    EXPECT_EQ(up(KEY_A), Events{});
}

TEST_F(Dispatcher, CaptureTakesEveryPressAndReleaseButNoRepeats)
{
    bind(1, "Control+Space", true);
    down(KEY_LEFTCTRL);
    EXPECT_EQ(down(KEY_SPACE), Events{pressed(1)});
    auto [capture, keys] = CaptureChannel::channel();
    table.begin_capture(std::move(capture));

    EXPECT_EQ(up(KEY_SPACE), Events{});
    EXPECT_EQ(down(KEY_LEFTSHIFT), Events{});
    EXPECT_EQ(down(KEY_LEFTSHIFT), Events{});
    EXPECT_EQ(down(KEY_SPACE), Events{});
    EXPECT_EQ(up(kMouseBack), Events{});
    std::vector<CapturedKey> captured;
    while (auto key = recv_capture_event(keys, std::chrono::steady_clock::now()))
        captured.push_back(*key);
    EXPECT_EQ(captured, (std::vector<CapturedKey>{{KEY_SPACE, false, false},
                                                  {KEY_LEFTSHIFT, true, true},
                                                  {KEY_SPACE, true, false},
                                                  {kMouseSide, false, false}}));
    EXPECT_EQ(recv_capture_event(keys, std::chrono::steady_clock::now()),
              std::unexpected(ov::core::async::WaitError::TimedOut));

    table.end_capture();
    EXPECT_EQ(recv_capture_event(keys, std::nullopt), std::unexpected(ov::core::async::WaitError::Closed));
    up(KEY_SPACE);
    up(KEY_LEFTSHIFT);
    EXPECT_EQ(down(KEY_SPACE), Events{pressed(1)}); // Control is still known to be held
}

TEST_F(Dispatcher, CaptureWhoseReceiverIsGoneStillSwallowsKeys)
{
    bind(1, "F8", true);
    {
        auto [capture, keys] = CaptureChannel::channel();
        table.begin_capture(std::move(capture));
    }
    EXPECT_EQ(down(KEY_F8), Events{});
    table.end_capture();
    up(KEY_F8);
    EXPECT_EQ(down(KEY_F8), Events{pressed(1)});
}

TEST_F(Dispatcher, ActivationMessagesPassUnchangedEvenDuringACapture)
{
    auto [capture, keys] = CaptureChannel::channel();
    table.begin_capture(std::move(capture));
    Events events;
    table.dispatch(ActivationMessage{7, HotkeyEventKind::Released},
                   [&](HotkeyEventKind kind, std::uint32_t id) { events.push_back({kind, id}); });
    EXPECT_EQ(events, Events{released(7)});
}

TEST(DispatcherThread, HandsOnEventsInMessageOrderAndEndsWhenTheLastSenderIsGone)
{
    auto table = std::make_shared<BindingTable>();
    table->add(1, *parse_accelerator("Control+Space"), true);
    auto [tx, rx] = DispatchChannel::channel();
    Events events;
    ov::core::async::NamedThread dispatcher(
        "ov-hotkey-dispatch", [rx = std::move(rx), table, &events]() mutable {
            run_dispatcher(std::move(rx), table,
                           [&events](HotkeyEventKind kind, std::uint32_t id) { events.push_back({kind, id}); });
        });
    {
        auto backend = std::move(tx);
        auto portal = backend;
        backend.send(KeyMessage{KEY_LEFTCTRL, true});
        backend.send(KeyMessage{KEY_SPACE, true});
        portal.send(ActivationMessage{4, HotkeyEventKind::Pressed});
        backend.send(KeyMessage{KEY_SPACE, false});
    }
    dispatcher.join();
    EXPECT_EQ(events, (Events{pressed(1), {HotkeyEventKind::Pressed, 4}, released(1)}));
}

TEST(CapturedModifiers, NamesWithoutAnOrderComeFirstThenTheCanonicalOrder)
{
    std::vector<std::string> names{"Shift", "CommandOrControl", "LeftAlt"};
    sort_captured_modifiers(names);
    EXPECT_EQ(names, (std::vector<std::string>{"LeftAlt", "CommandOrControl", "Shift"}));
    names = {"Super", "Foo", "Shift", "Alt", "AltGr", "Control", "Bar", "CommandOrControl", "shift"};
    sort_captured_modifiers(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Foo", "Bar", "shift", "CommandOrControl", "Control", "AltGr", "Alt",
                                               "Shift", "Super"}));
}

struct Satisfaction {
    const char* accelerator;
    std::vector<KeyCode> held;
    bool exact;
    bool satisfied;
};

class ModifiersSatisfied : public testing::TestWithParam<Satisfaction> {};

TEST_P(ModifiersSatisfied, ByTheHeldModifierKeys)
{
    const auto accelerator = parse_accelerator(GetParam().accelerator);
    ASSERT_TRUE(accelerator.has_value());
    EXPECT_EQ(modifiers_satisfied(accelerator->modifiers, GetParam().exact, GetParam().held), GetParam().satisfied);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModifiersSatisfied, testing::Values(
    Satisfaction{"A", {}, true, true},
    Satisfaction{"A", {KEY_A, KEY_B}, true, true},
    Satisfaction{"A", {KEY_LEFTSHIFT}, true, false},
    Satisfaction{"A", {KEY_LEFTSHIFT}, false, true},
    Satisfaction{"Ctrl+A", {}, false, false},
    Satisfaction{"Ctrl+A", {KEY_RIGHTCTRL}, true, true},
    Satisfaction{"Ctrl+A", {KEY_LEFTCTRL, KEY_RIGHTCTRL}, true, true},
    Satisfaction{"Ctrl+A", {KEY_LEFTCTRL, KEY_LEFTALT}, true, false},
    Satisfaction{"Ctrl+A", {KEY_LEFTCTRL, KEY_LEFTALT}, false, true},
    Satisfaction{"LeftControl+A", {KEY_RIGHTCTRL}, false, false},
    Satisfaction{"LeftControl+A", {KEY_LEFTCTRL, KEY_RIGHTCTRL}, true, false},
    Satisfaction{"Ctrl+Shift+A", {KEY_LEFTCTRL}, false, false},
    Satisfaction{"AltGr+A", {KEY_RIGHTALT, KEY_LEFTCTRL}, true, true},
    Satisfaction{"AltGr+A", {KEY_RIGHTALT, KEY_RIGHTCTRL}, true, true},
    Satisfaction{"AltGr+A", {KEY_LEFTALT, KEY_LEFTCTRL}, true, false},
    Satisfaction{"Alt+AltGr+A", {KEY_RIGHTALT, KEY_LEFTCTRL}, true, false},
    Satisfaction{"LeftAlt+AltGr+A", {KEY_LEFTALT, KEY_RIGHTALT, KEY_LEFTCTRL}, true, false},
    Satisfaction{"Super+A", {KEY_RIGHTMETA, KEY_Q}, true, true}));

} // namespace
