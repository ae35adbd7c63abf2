/*
 * Types text and sends copy, cut and paste shortcuts by having the X server simulate key events
 * through XTest. Both entry points open a connection of their own, fetch the keymap and settle the
 * key codes before the first event goes through xtest_fake_key. That function does not flush, so
 * both paths end in x11_sync, which pushes the events out and waits until the server has handled
 * them. Typing is paced on this side, with a flush after each character, while a shortcut leaves
 * the waiting to the server through a delay on each event.
 */
#include "platform/x11/x11_keys.hpp"

#include "platform/x11/x11_connection.hpp"
#include "platform/x11/x11_keymap.hpp"
#include "platform/x11/x11_typing_plan.hpp"

#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon.h>

#include <fmt/format.h>

namespace ov::platform::x11 {
namespace {

// The server holds each event this long after the one before it, so that the
// target sees the modifiers down before the key.
constexpr std::uint32_t kModifierPressDelayMs = 12;
constexpr std::uint32_t kKeyDelayMs = 8;

struct ShortcutKeys {
    bool control = false;
    bool shift = false;
    Keysym key = 0;
};

// After the two tests the action has to hold a PasteAction, since std::get throws otherwise.
// Default leaves the switch and becomes Ctrl+V.
ShortcutKeys keys_of(const ShortcutAction& action)
{
    if (std::holds_alternative<CopyAction>(action))
        return {.control = true, .key = XKB_KEY_c};
    if (std::holds_alternative<CutAction>(action))
        return {.control = true, .key = XKB_KEY_x};
    switch (std::get<PasteAction>(action).shortcut) {
    case PasteShortcut::PlainText: return {.control = true, .shift = true, .key = XKB_KEY_v};
    case PasteShortcut::ShiftInsert: return {.shift = true, .key = XKB_KEY_Insert};
    case PasteShortcut::Default: break;
    }
    return {.control = true, .key = XKB_KEY_v};
}

std::optional<xcb_keycode_t> either_key(const X11Keymap& keymap, Keysym left, Keysym right)
{
    if (auto code = x11_keycode_for_keysym(keymap, left))
        return code;
    return x11_keycode_for_keysym(keymap, right);
}

std::string flush_failure(xcb_connection_t* connection)
{
    // xcb_flush tells only that it failed; the reason is read from the connection.
    return fmt::format("[Linux X11] {}", x11_connection_failure(xcb_connection_has_error(connection)));
}

std::expected<void, std::string> shortcut_on(xcb_connection_t* connection, const ShortcutAction& action)
{
    auto keymap = fetch_x11_keymap(connection);
    if (!keymap)
        return std::unexpected(std::move(keymap.error().text));
    const ShortcutKeys wanted = keys_of(action);
    const auto control = either_key(*keymap, XKB_KEY_Control_L, XKB_KEY_Control_R);
    const auto shift = either_key(*keymap, XKB_KEY_Shift_L, XKB_KEY_Shift_R);
    const auto key = x11_keycode_for_keysym(*keymap, wanted.key);
    // The codes are checked before the first event, so a key that cannot be resolved leaves no
    // modifier pressed.
    if (!key || (wanted.control && !control) || (wanted.shift && !shift))
        return std::unexpected(
            fmt::format("[Linux X11] Could not resolve shortcut keycodes for {}", to_string(action)));

    struct Event {
        bool used;
        std::optional<xcb_keycode_t> code;
        bool press;
        std::uint32_t delay;
    };
    // Modifiers go down before the key and come up after it in reverse order. Ctrl+C uses four of
    // these events with delays of 12, 8, 8 and 8 ms, 36 ms in all; Ctrl+Shift+V uses all six and
    // takes 56 ms.
    const Event events[] = {
        {wanted.control, control, true, kModifierPressDelayMs},
        {wanted.shift, shift, true, kModifierPressDelayMs},
        {true, key, true, kKeyDelayMs},
        {true, key, false, kKeyDelayMs},
        {wanted.shift, shift, false, kKeyDelayMs},
        {wanted.control, control, false, kKeyDelayMs},
    };
    for (const Event& event : events)
        if (event.used)
            if (auto sent = xtest_fake_key(connection, *event.code, event.press, event.delay); !sent)
                return sent;
    return x11_sync(connection);
}

} // namespace

std::string to_string(const ShortcutAction& action)
{
    if (std::holds_alternative<CopyAction>(action))
        return "Copy";
    if (std::holds_alternative<CutAction>(action))
        return "Cut";
    return fmt::format("Paste({})", to_string(std::get<PasteAction>(action).shortcut));
}

std::expected<void, std::string> xtest_fake_key(xcb_connection_t* connection, xcb_keycode_t keycode, bool press,
                                                std::uint32_t delay_ms)
{
    // xcb caches this answer per connection and owns it, so asking again for each event costs no
    // round trip and nothing is freed here.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
    if (!extension || !extension->present)
        return std::unexpected(fmt::format("[Linux X11] XTest key simulation failed: {}",
                                           x11_connection_failure(XCB_CONN_CLOSED_EXT_NOTSUPPORTED)));
    // Errors the event causes are of no use to the typist; only a failed send counts.
    xcb_test_fake_input(connection, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, delay_ms, XCB_NONE, 0, 0, 0);
    // A working connection means that the event was queued, not that the target received it.
    if (const int code = xcb_connection_has_error(connection))
        return std::unexpected(
            fmt::format("[Linux X11] XTest key simulation failed: {}", x11_connection_failure(code)));
    return {};
}

std::expected<void, std::string> x11_sync(xcb_connection_t* connection)
{
    xcb_generic_error_t* raw_error = nullptr;
    // GetInputFocus serves here because it has a reply: the server handles a connection's requests
    // in order, so the answer comes after the events queued before it were processed. The focus it
    // reports is ignored.
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), &raw_error));
    XcbReply<xcb_generic_error_t> error(raw_error);
    if (!reply)
        return std::unexpected(x11_reply_error(connection, "GetInputFocus", error.get()).text);
    return {};
}

std::expected<void, PlatformError> x11_type_text(std::string_view text, TypeOptions options)
{
    auto failed = [](const std::string& inner) {
        return std::unexpected(
            PlatformError::failed_in_x11(fmt::format("[Linux] Failed to type via X11 simulation: {}", inner)));
    };
    auto x11 = open_x11_connection();
    if (!x11)
        return failed(x11.error().text);
    auto keymap = fetch_x11_keymap(x11->connection.get());
    if (!keymap)
        return failed(keymap.error().text);
    const ModifierKeys keys = find_modifier_keys(*keymap);
    // The whole text is planned before anything is sent, so a character without a key means that
    // nothing is typed. That case is returned as its own error, not as an X11 failure.
    auto plan = plan_typing(*keymap, keys, typing_characters(text));
    if (!plan)
        return std::unexpected(PlatformError::unsupported_characters(std::move(plan.error())));
    xcb_connection_t* connection = x11->connection.get();
    TypingPacer pacer(typing_pace(*plan));
    for (const KeyStep& step : typing_steps(*plan, keys, options)) {
        if (auto sent = xtest_fake_key(connection, step.keycode, step.press, 0); !sent)
            return failed(sent.error());
        // Steps of an unfinished character may stay in the buffer. The pacer is told only after
        // the flush, so it counts characters that have been written to the server.
        if (!step.character_done)
            continue;
        if (xcb_flush(connection) <= 0)
            return failed(flush_failure(connection));
        pacer.character_sent();
    }
    // Steps after the last finished character have not been flushed yet; this sends them and waits
    // for the server before the connection closes.
    if (auto synced = x11_sync(connection); !synced)
        return failed(synced.error());
    return {};
}

std::expected<void, PlatformError> x11_send_shortcut(const ShortcutAction& action, std::string_view name)
{
    auto failed = [name](const std::string& inner) {
        return std::unexpected(
            PlatformError::failed_in_x11(fmt::format("[Linux] Failed to simulate {} via X11: {}", name, inner)));
    };
    auto x11 = open_x11_connection();
    if (!x11)
        return failed(x11.error().text);
    if (auto sent = shortcut_on(x11->connection.get(), action); !sent)
        return failed(sent.error());
    return {};
}

} // namespace ov::platform::x11
