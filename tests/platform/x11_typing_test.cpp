/*
 * Runs X11Backend against a private Xvfb server and checks what other X clients see of it. The
 * fixture starts the server and points the environment at it; a KeyRecorder then sets the layout's
 * scene by logging the keys and text its window receives. The typing and shortcut tests compare
 * those logs with exact event lists. The focus tests read the input focus back from the server,
 * and ActivationWatcher stands in for a window manager to catch activation requests.
 */
#include "core/log/log.hpp"
#include "platform/x11/x11_backend.hpp"
#include "platform/x11/x11_connection.hpp"
#include "platform/x11/x11_focus.hpp"
#include "support/environment.hpp"
#include "support/key_recorder.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ov::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

const std::string kEAcute = "\xC3\xA9";   // é
const std::string kEuro = "\xE2\x82\xAC"; // €

class X11Typing : public ::testing::Test {
protected:
    // The order matters: the server needs the directory, the environment needs the server, and
    // destruction runs the other way round. The optionals let a test end the server and its
    // environment early.
    test::TempDir dir_{"orvane-x11-typing"};
    std::optional<test::Xvfb> xvfb_{std::in_place, dir_.path()};
    std::optional<test::ScopedEnv> env_{std::in_place, xvfb_->environment()};
    X11Backend backend_;
    int recorders_ = 0;

    test::KeyRecorder recorder(const std::string& layout = "us", bool take_focus = true)
    {
        // The layout is set before the recorder starts. The counter gives every recorder of a test
        // a log of its own, such as recorder-1.log and recorder-2.log.
        test::set_keyboard_layout(xvfb_->environment(), layout);
        return test::KeyRecorder(ORVANE_KEY_RECORDER, xvfb_->environment(),
                                 dir_.path() / ("recorder-" + std::to_string(++recorders_) + ".log"), take_focus);
    }

    // Types `text` and returns the key events it caused: a "1" typed after it
    // (one plain key on every layout here) shows when everything has arrived.
    Events typed_events(test::KeyRecorder& into, const std::string& text, TypeOptions options = {})
    {
        // A recorder may be reused, so events from earlier calls are counted first and cut off at
        // the end. The text itself must contain no 1, since its release would end the wait too
        // early.
        const std::size_t before = into.key_events().size();
        EXPECT_TRUE(backend_.type_text(text, options)) << text;
        EXPECT_TRUE(backend_.type_text("1", {}));
        auto events = into.key_events();
        EXPECT_TRUE(test::wait_until([&] {
            events = into.key_events();
            // Both conditions are needed: right after an earlier call the last event is still that
            // call's "release 1", and only the count shows that something new has arrived.
            return events.size() >= before + 2 && events.back() == "release 1";
        }));
        // After a timeout there may be fewer than two new events, and the range below would then
        // run backwards. Returning the whole log lets the caller's comparison show what did
        // arrive.
        if (events.size() < before + 2)
            return events;
        // Drops the press and release of the closing 1: "ABc" causes ten new events, of which
        // eight are returned.
        return Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end() - 2);
    }

    std::optional<xcb_window_t> focus() const
    {
        // A failed query is recorded as a test failure, while no focused window is a normal empty
        // result.
        auto focus = x11_input_focus();
        EXPECT_TRUE(focus);
        return focus ? *focus : std::nullopt;
    }
};

TEST_F(X11Typing, ShiftIsHeldAcrossCapitalsAndReleasedBeforeTheNextSmallLetter)
{
    auto into = recorder();
    // Shift goes down once for both capitals; a version that released it between A and B would add
    // two events.
    EXPECT_EQ(typed_events(into, "ABc"), (Events{"press Shift_L", "press A", "release A", "press B", "release B",
                                                 "release Shift_L", "press c", "release c"}));
    EXPECT_EQ(into.wait_for_text("ABc1"), "ABc1");
}

TEST_F(X11Typing, TextArrivesExactlyOnUsAndGermanLayouts)
{
    // The German literal is split after \x9F because the e that follows is a hex digit and would
    // be read as part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"us", "Hello, World! 1+1=2 (100%) ~`{}[]|\\\"';:<>?/ tab\there"},
        {"de", "Gr\xC3\xBC\xC3\x9F"
               "e aus K\xC3\xB6ln: 50 " +
                   kEuro + ", a@b.de, {x} [y] |z| \\ ~ \xC2\xB5"},
    };
    for (const auto& [layout, text] : cases) {
        // backend_ lives through both rounds while the layout changes, so the second text also
        // shows that the new layout is used.
        auto into = recorder(layout);
        ASSERT_TRUE(backend_.type_text(text, {})) << layout;
        EXPECT_EQ(into.wait_for_text(text), text) << layout;
    }
}

TEST_F(X11Typing, GermanAtAndEuroAreTypedWithTheLevelThreeKey)
{
    auto into = recorder("de");
    // The level-3 key stays down from @ to the euro sign and is released before the plain a.
    EXPECT_EQ(typed_events(into, "@" + kEuro + "a"),
              (Events{"press ISO_Level3_Shift", "press at", "release at", "press EuroSign", "release EuroSign",
                      "release ISO_Level3_Shift", "press a", "release a"}));
}

TEST_F(X11Typing, UntypableTextSendsNothingAndNamesEachCharacterOnce)
{
    struct Case {
        std::string layout;
        std::string text;
        std::vector<char32_t> untypable;
    };
    // The expected lists name a character once, in order of first appearance, even where the text
    // repeats it. The literal with \x07 is split because the b after it is a hex digit.
    const Case cases[] = {
        // Typing composes no dead keys: the German é goes to the paste instead.
        {"de", "caf" + kEAcute + " " + kEAcute, {U'\u00e9'}},
        {"us",
         "a\x07"
         "b\x07",
         {U'\u0007'}},
        // A combining mark alone has no key; the letter before it has.
        {"us", "a\xCC\x81", {U'\u0301'}},
        {"us", "\x7f" + kEuro, {U'\u007f', U'\u20ac'}},
    };
    for (const auto& c : cases) {
        auto into = recorder(c.layout);
        const auto typed = backend_.type_text(c.text, {});
        ASSERT_FALSE(typed) << c.layout;
        EXPECT_EQ(typed.error(), PlatformError::unsupported_characters(c.untypable)) << c.layout;
        // The x marks the end of the recording: if the refused text had sent any key, even for its
        // typable letters, it would appear before the x.
        ASSERT_TRUE(backend_.type_text("x", {}));
        EXPECT_EQ(into.wait_for_text("x"), "x") << c.layout;
        EXPECT_EQ(into.key_events(), (Events{"press x", "release x"})) << c.layout;
    }
}

TEST_F(X11Typing, LineBreaksAndSpacesFollowTheTypingOptions)
{
    struct Case {
        std::string text;
        TypeOptions options;
        Events events;
    };
    // A CR LF pair gives one Return and a lone CR gives one too. With the options set, Shift wraps
    // just the Return or the space, not the letters around it. Empty text succeeds without an
    // event.
    const Case cases[] = {
        {"a\r\nb", {}, {"press a", "release a", "press Return", "release Return", "press b", "release b"}},
        {"\r", {}, {"press Return", "release Return"}},
        {"a\nb",
         {.shift_enter = true},
         {"press a", "release a", "press Shift_L", "press Return", "release Return", "release Shift_L", "press b",
          "release b"}},
        {"a b",
         {.shift_space = true},
         {"press a", "release a", "press Shift_L", "press space", "release space", "release Shift_L", "press b",
          "release b"}},
        {"", {}, {}},
    };
    auto into = recorder();
    for (const auto& c : cases)
        EXPECT_EQ(typed_events(into, c.text, c.options), c.events) << c.text;
}

TEST_F(X11Typing, ShortcutsPressTheirModifiersFirstAndReleaseInReverse)
{
    const std::pair<PasteShortcut, Events> cases[] = {
        {PasteShortcut::PlainText,
         {"press Control_L", "press Shift_L", "press V", "release V", "release Shift_L", "release Control_L"}},
        {PasteShortcut::Default, {"press Control_L", "press v", "release v", "release Control_L"}},
        {PasteShortcut::ShiftInsert, {"press Shift_L", "press Insert", "release Insert", "release Shift_L"}},
    };
    for (const auto& [shortcut, events] : cases) {
        auto into = recorder();
        ASSERT_TRUE(backend_.paste(shortcut)) << to_string(shortcut);
        // Waiting for the expected number of events is enough to see the modifiers come up again,
        // since their releases are the last ones in each list.
        EXPECT_EQ(into.wait_for_key_events(events.size()), events) << to_string(shortcut);
    }
    auto into = recorder();
    // Copy and cut run back to back, and Control is released and pressed again between them: each
    // shortcut is complete in itself.
    ASSERT_TRUE(backend_.copy());
    ASSERT_TRUE(backend_.cut());
    EXPECT_EQ(into.wait_for_key_events(8), (Events{"press Control_L", "press c", "release c", "release Control_L",
                                                   "press Control_L", "press x", "release x", "release Control_L"}));
}

TEST_F(X11Typing, TheFocusedWindowIsTheRecorderInDecimalAndPointerRootIsNoWindow)
{
    auto into = recorder();
    EXPECT_EQ(backend_.focused_window(), std::to_string(into.window()));

    auto x11 = open_x11_connection();
    ASSERT_TRUE(x11);
    // PointerRoot is a focus state and not a window id, so the backend has to report no window for
    // it.
    xcb_set_input_focus(x11->connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    xcb_flush(x11->connection.get());
    // The change was sent on another connection, so it may take effect a little later than the
    // flush.
    ASSERT_TRUE(test::wait_until([&] { return !focus(); }));
    // Capturing starts here so that the log holds only this query: having no focused window is not
    // worth a warning, unlike a failed connection in the next test.
    log::Capture logs;
    EXPECT_EQ(backend_.focused_window(), std::nullopt);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(X11Typing, WithoutAServerNothingIsFocusedAndTheWarningSaysNoDisplay)
{
    env_.reset();
    xvfb_.reset();
    // DISPLAY now names a display where no server is expected, so opening the connection fails.
    test::ScopedEnv gone(test::Environment{{"DISPLAY", ":4093"}});
    log::Capture logs;
    EXPECT_EQ(backend_.focused_window(), std::nullopt);
    EXPECT_TRUE(logs.contains(log::Level::Warn, "[X11] Could not identify the focused window (no display) [E-PLT-05]"));

    const auto typed = backend_.type_text("a", {});
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().kind(), PlatformError::Kind::Failed);
    EXPECT_TRUE(typed.error().in_x11_session());
    // Only the fixed beginning is compared; the text after it gives the reason for the failure.
    EXPECT_TRUE(typed.error().text().starts_with(
        "[Linux] Failed to type via X11 simulation: [Linux X11] Could not open X display: "))
        << typed.error().text();
    const auto pasted = backend_.paste(PasteShortcut::Default);
    ASSERT_FALSE(pasted);
    EXPECT_TRUE(pasted.error().in_x11_session());
    EXPECT_TRUE(pasted.error().text().starts_with("[Linux] Failed to simulate paste via X11: [Linux X11] Could not "
                                                  "open X display: "))
        << pasted.error().text();
}

TEST_F(X11Typing, RestoringTheFocusTakesAPaddedNumberAndRefusesOtherForms)
{
    auto first = recorder();
    auto second = recorder();
    // The recorder started last holds the focus, so the first restore has to move it.
    ASSERT_EQ(focus(), second.window());

    EXPECT_TRUE(backend_.restore_focus("  " + std::to_string(first.window()) + "\n", false));
    EXPECT_EQ(focus(), first.window());
    EXPECT_TRUE(backend_.restore_focus("+" + std::to_string(second.window()), false));
    EXPECT_EQ(focus(), second.window());

    // 4294967296 is 2^32, one more than a 32-bit window id can hold. Hex digits, inner spaces, a
    // minus and a doubled plus are refused as well, and the error repeats the handle unchanged.
    for (const std::string handle : {"-5", "0x1f", "4294967296", "", "12 34", "abc", "++7"})
        EXPECT_EQ(backend_.restore_focus(handle, false), std::unexpected("[Linux X11] Invalid window ID: " + handle))
            << handle;
}

TEST_F(X11Typing, AWindowThatIsGoneCannotTakeTheFocus)
{
    auto into = recorder();
    // The id lies beyond the recorder's window and this test creates no window for it. The
    // server's refusal has to come back as an error, with the focus left where it was.
    const auto restored = backend_.restore_focus(std::to_string(into.window() + 1000), false);
    ASSERT_FALSE(restored);
    EXPECT_TRUE(restored.error().starts_with("[Linux X11] SetInputFocus")) << restored.error();
    EXPECT_EQ(focus(), into.window());
}

// The window manager's part: a client that holds the root's redirect sees the activation requests.
class ActivationWatcher {
public:
    ActivationWatcher() : x11_(*open_x11_connection())
    {
        auto* c = x11_.connection.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // The server grants this mask on the root to one client at a time, so no window manager
        // may be running. While it is held, mapping an ordinary top-level window becomes a request
        // that nothing here fulfils, so the tests start their recorders before the watcher.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        // The checked request waits for the server's answer, so the mask is in force when the
        // constructor returns.
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask)));
        EXPECT_FALSE(error);
        const std::string_view names[] = {"_NET_ACTIVE_WINDOW"};
        active_ = intern_atoms(c, names)->front();
    }

    // The windows asked for since the last call.
    std::vector<xcb_window_t> requests()
    {
        auto* c = x11_.connection.get();
        // A round trip, so that every event sent before now has arrived.
        XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        std::vector<xcb_window_t> windows;
        // Empties the queue, which is why a second call reports only newer requests.
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                continue;
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
            // The first data word is the source of the request; 1 stands for a normal application.
            // Messages with another source are not counted.
            if (message->type == active_ && message->data.data32[0] == 1)
                windows.push_back(message->window);
        }
        return windows;
    }

private:
    X11Connection x11_;
    xcb_atom_t active_ = XCB_ATOM_NONE;
};

TEST_F(X11Typing, AnAlreadyFocusedWindowIsLeftAloneUnlessActivationIsForced)
{
    auto into = recorder();
    ActivationWatcher manager;
    EXPECT_TRUE(backend_.restore_focus(std::to_string(into.window()), false));
    // This call also empties the watcher's queue, so the check after the forced restore sees that
    // request alone.
    EXPECT_TRUE(manager.requests().empty());

    EXPECT_TRUE(backend_.restore_focus(std::to_string(into.window()), true));
    EXPECT_EQ(manager.requests(), std::vector<xcb_window_t>{into.window()});
    EXPECT_EQ(focus(), into.window());
}

TEST_F(X11Typing, AForcedReturnAsksTheWindowManagerEvenWhenTheFocusMoved)
{
    auto first = recorder();
    auto second = recorder();
    ActivationWatcher manager;
    EXPECT_TRUE(backend_.restore_focus(std::to_string(first.window()), true));
    EXPECT_EQ(manager.requests(), std::vector<xcb_window_t>{first.window()});
    // The watcher records requests but does not act on them, so the focus can only have moved
    // through the backend's own focus request.
    EXPECT_EQ(focus(), first.window());

    // Unforced, the focus request alone is enough when it holds.
    EXPECT_TRUE(backend_.restore_focus(std::to_string(second.window()), false));
    EXPECT_TRUE(manager.requests().empty());
}

} // namespace
} // namespace ov::platform::x11
