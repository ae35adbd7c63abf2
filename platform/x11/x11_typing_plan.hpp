#pragma once

// Typing a text over the server's keyboard description: which key and which
// of Shift and the level-3 key each character needs, decided for the whole
// text before anything is sent, and the key events that carry it out with as
// few modifier changes as possible.

#include "platform/insertion_types.hpp"
#include "platform/x11/x11_keymap.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace ov::platform::x11 {

struct KeyPlanEntry {
    char32_t character = 0;
    bool shift = false;
    bool level3 = false;
    xcb_keycode_t keycode = 0;

    bool operator==(const KeyPlanEntry&) const = default;
};

// The keys that shift levels; either may be missing from a layout.
struct ModifierKeys {
    std::optional<xcb_keycode_t> shift{};
    std::optional<xcb_keycode_t> level3{};
    std::uint8_t level3_mask = 0; // the modifier bits the level-3 keys set
};

ModifierKeys find_modifier_keys(const X11Keymap& keymap);

// The keysyms that may stand for `c`, best first; none for control characters.
std::vector<Keysym> candidate_keysyms(char32_t c);

// One entry per character of `text` (with CR LF already made one LF); when
// any character cannot be typed, those characters instead, once each in order.
std::expected<std::vector<KeyPlanEntry>, std::vector<char32_t>>
plan_typing(const X11Keymap& keymap, const ModifierKeys& keys, std::u32string_view text);

// One key event of a typing run; `character_done` marks the end of a character,
// after which the connection is flushed and the pace is kept.
struct KeyStep {
    xcb_keycode_t keycode = 0;
    bool press = false;
    bool character_done = false;

    bool operator==(const KeyStep&) const = default;
};

// The events that type `plan`, the modifiers released at the end.
std::vector<KeyStep> typing_steps(const std::vector<KeyPlanEntry>& plan, const ModifierKeys& keys, TypeOptions options);

// 1 ms after each character of pure ASCII text, 8 ms as soon as any character is above U+007F.
std::chrono::milliseconds typing_pace(const std::vector<KeyPlanEntry>& plan);

// Keeps typed characters one pace apart on the monotonic clock. Each
// character is due one pace after the one before it was due, not after the
// sleep ended: the little that every sleep overruns is taken from the next
// gap instead of adding up over a long text. A typist that fell behind (its
// thread was not run for a while) starts again from now rather than sending
// the characters it owes in one burst.
class TypingPacer {
public:
    using Clock = std::chrono::steady_clock;
    struct ClockDeps {
        std::function<Clock::time_point()> now;
        std::function<void(Clock::time_point)> sleep_until;
    };
    static ClockDeps system_clock();

    // The first character is timed from the construction.
    explicit TypingPacer(Clock::duration pace, ClockDeps clock = system_clock());

    // After each character: waits until the next one is due.
    void character_sent();

private:
    Clock::duration pace_;
    ClockDeps clock_;
    Clock::time_point due_;
};

// The characters of UTF-8 text with every CR LF made one LF.
std::u32string typing_characters(std::string_view text);

} // namespace ov::platform::x11
