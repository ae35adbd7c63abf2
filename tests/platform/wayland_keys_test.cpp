/*
 * Feeds text and shortcuts to the Wayland key emitters through a transport that records instead of
 * typing, then compares the recorded presses, releases and pauses step by step. The common path is
 * typed(), which gives emit_keystrokes a fresh transport and the small map and hands back what was
 * recorded. Tests of failures build the transport themselves and set fail_after before the call,
 * to choose which key event is refused. The remaining tests cover helpers that send no keys:
 * listing untypable characters, reading timings from environment variables, and choosing the key
 * code for a character.
 */
#include "platform/wayland/wayland_keys.hpp"

#include "core/log/log.hpp"
#include "support/env_map.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace std::chrono_literals;
using ov::platform::TypeOptions;
using ov::platform::wayland::KeyStroke;
using ov::platform::wayland::WaylandTypingMap;
using ov::platform::wayland::WaylandTypingTimings;

// What a transport was asked to do, in order: key events and pauses.
struct Key {
    std::uint16_t code;
    // 1 is a press and 0 a release in the expected sequences; the printer below shows any other
    // nonzero value as a press too.
    std::int32_t pressed;
    // Comparing two vectors of Step needs equality on both alternatives of the variant, so Pause
    // has the same line.
    bool operator==(const Key&) const = default;
};
struct Pause {
    std::chrono::microseconds duration;
    bool operator==(const Pause&) const = default;
};
using Step = std::variant<Key, Pause>;

// A press of key 42 prints as "+42", its release as "-42", and a hold of 4 ms as "pause 4000us".
std::ostream& operator<<(std::ostream& out, const Step& step)
{
    if (const auto* key = std::get_if<Key>(&step))
        return out << (key->pressed ? "+" : "-") << key->code;
    return out << "pause " << std::get<Pause>(step).duration.count() << "us";
}

// Accepts key events without a device and returns from pauses at once, so even the 200 ms pause of
// a shortcut costs no test time.
class RecordingTransport final : public ov::platform::wayland::KeyTransport {
public:
    Result send_key(std::uint16_t code, std::int32_t pressed) override
    {
        // The count is compared before it is raised, so fail_after = 1 accepts event 0 and refuses
        // the second. Exactly one event is refused: the count has then moved past the mark, and
        // the releases that clean up after the failure go through. A refused event leaves no step.
        if (fail_after && sent++ == *fail_after)
            return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        steps.push_back(Key{code, pressed});
        return {};
    }
    void sleep(std::chrono::microseconds duration) override { steps.push_back(Pause{duration}); }

    std::vector<Step> steps;
    std::optional<std::size_t> fail_after; // the event that fails, counted from 0
    // Presses and releases both count, pauses do not, and without fail_after the count stays at 0.
    std::size_t sent = 0;
};

// A hand-made map: a and b on their US keys, A and B with Shift, @ with AltGr.
WaylandTypingMap small_map()
{
    WaylandTypingMap map;
    map.shift_key = 42;
    map.altgr_key = 100;
    map.strokes[U'a'] = {{.code = 30}};
    map.strokes[U'b'] = {{.code = 48}};
    map.strokes[U'A'] = {{.code = 30, .shift = true}};
    map.strokes[U'B'] = {{.code = 48, .shift = true}};
    map.strokes[U' '] = {{.code = 57}};
    map.strokes[U'@'] = {{.code = 16, .altgr = true}};
    // Two strokes typed one after the other for a single character: key 13, then key 18.
    map.strokes[U'\u00E9'] = {{.code = 13}, {.code = 18}};
    return map;
}

// No pauses but the hold, so the key order reads plainly.
constexpr WaylandTypingTimings kHoldOnly{.key_hold = 4ms, .inter_key_delay = 0ms, .modifier_settle = 0ms};

std::vector<Step> typed(std::string_view text, TypeOptions options = {}, WaylandTypingTimings timings = kHoldOnly)
{
    RecordingTransport transport;
    const auto map = small_map();
    auto result = ov::platform::wayland::emit_keystrokes(transport, &map, timings, options, text);
    // A failure is noted without ending the test, and the steps recorded up to then are still
    // returned for comparison.
    EXPECT_TRUE(result);
    return transport.steps;
}

constexpr Pause kHold{4ms};

TEST(EmitKeystrokes, ShiftIsPressedOncePerRunAndReleasedBeforeALowerCaseLetter)
{
    EXPECT_EQ(typed("AB"), (std::vector<Step>{Key{42, 1}, Key{30, 1}, kHold, Key{30, 0}, Key{48, 1}, kHold, Key{48, 0},
                                              Key{42, 0}}));
    // Shift goes up before key 48 goes down; were it still held, the b would be typed as B.
    EXPECT_EQ(typed("Ab"), (std::vector<Step>{Key{42, 1}, Key{30, 1}, kHold, Key{30, 0}, Key{42, 0}, Key{48, 1}, kHold,
                                              Key{48, 0}}));
}

TEST(EmitKeystrokes, ShiftSpaceHoldsShiftAcrossASpaceAndTheCapitalAfterIt)
{
    // The space has no Shift in the map. The option alone puts Shift down before it, and because B
    // needs Shift as well, it stays down between the two keys.
    EXPECT_EQ(typed("a B", {.shift_space = true}),
              (std::vector<Step>{Key{30, 1}, kHold, Key{30, 0}, Key{42, 1}, Key{57, 1}, kHold, Key{57, 0}, Key{48, 1},
                                 kHold, Key{48, 0}, Key{42, 0}}));
}

TEST(EmitKeystrokes, TabAndLineBreaksAreFixedKeysAndATabReleasesShift)
{
    // The map has no entry for a tab or a line break, so codes 15 and 28 come from the emitter
    // itself.
    EXPECT_EQ(typed("A\t"), (std::vector<Step>{Key{42, 1}, Key{30, 1}, kHold, Key{30, 0}, Key{42, 0}, Key{15, 1}, kHold,
                                               Key{15, 0}}));
    const std::vector<Step> a_enter_b{Key{30, 1}, kHold,      Key{30, 0}, Key{28, 1}, kHold,
                                      Key{28, 0}, Key{48, 1}, kHold,      Key{48, 0}};
    // A carriage return followed by a line feed is one line break and gives one press of key 28,
    // the same as either character alone.
    EXPECT_EQ(typed("a\r\nb"), a_enter_b);
    EXPECT_EQ(typed("a\rb"), a_enter_b);
    EXPECT_EQ(typed("a\nb"), a_enter_b);
    EXPECT_EQ(typed("\n", {.shift_enter = true}),
              (std::vector<Step>{Key{42, 1}, Key{28, 1}, kHold, Key{28, 0}, Key{42, 0}}));
}

TEST(EmitKeystrokes, AltGrAndDeadKeyStrokesWithTheirPauses)
{
    // Three different lengths, so that a pause of the wrong kind shows up in the comparison.
    const WaylandTypingTimings timings{.key_hold = 4ms, .inter_key_delay = 8ms, .modifier_settle = 12ms};
    // The settle pause follows both the press and the release of AltGr. AltGr is still down during
    // the 8 ms after key 16, and is released once the next character turns out not to need it.
    EXPECT_EQ(typed("@a", {}, timings),
              (std::vector<Step>{Key{100, 1}, Pause{12ms}, Key{16, 1}, kHold, Key{16, 0}, Pause{8ms}, Key{100, 0},
                                 Pause{12ms}, Key{30, 1}, kHold, Key{30, 0}, Pause{8ms}}));
    // Both strokes of the character get their own hold and delay; with no modifier involved there
    // is no settle pause.
    EXPECT_EQ(typed("\u00E9", {}, timings), (std::vector<Step>{Key{13, 1}, kHold, Key{13, 0}, Pause{8ms}, Key{18, 1},
                                                               kHold, Key{18, 0}, Pause{8ms}}));
}

TEST(EmitKeystrokes, AFailedKeyEndsTheTextAndStillReleasesShift)
{
    RecordingTransport transport;
    // Event 0 is the press of Shift. After the refused event 1 neither key 30 nor the B is tried
    // again, and the release of Shift, event 2, succeeds.
    transport.fail_after = 1; // the press of A's key
    const auto map = small_map();
    const auto result = ov::platform::wayland::emit_keystrokes(transport, &map, kHoldOnly, {}, "AB");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::errc::broken_pipe);
    EXPECT_EQ(transport.steps, (std::vector<Step>{Key{42, 1}, Key{42, 0}}));
}

TEST(EmitKeystrokes, CharactersWithoutStrokesAreSkippedAndCounted)
{
    RecordingTransport transport;
    const auto map = small_map();
    const auto skipped = ov::platform::wayland::emit_keystrokes(transport, &map, kHoldOnly, {}, "a\u00DFb\u00DF");
    ASSERT_TRUE(skipped);
    // Occurrences are counted, not distinct characters: the same missing character twice gives 2.
    EXPECT_EQ(*skipped, 2u);
}

TEST(UntypableCharacters, EachMissingCharacterOnceInOrderAndEverythingWithoutAMap)
{
    const auto map = small_map();
    // The tab and the line feed are missing from the map too, but they are fixed keys and so not
    // reported.
    EXPECT_EQ(ov::platform::wayland::untypable_characters(&map, "a\u00DF\u20ACb\u00DF\t\n"),
              (std::vector<char32_t>{U'\u00DF', U'\u20AC'}));
    EXPECT_TRUE(ov::platform::wayland::untypable_characters(&map, "ab\r\n\t").empty());
    // Without a map even the tab counts as untypable.
    EXPECT_EQ(ov::platform::wayland::untypable_characters(nullptr, "aa\t"), (std::vector<char32_t>{U'a', U'\t'}));
    EXPECT_TRUE(ov::platform::wayland::untypable_characters(nullptr, "").empty());
}

TEST(TypingTimings, WholeMillisecondsWithOptionalPlusElseTheDefault)
{
    struct Case {
        const char* value;
        std::chrono::milliseconds hold;
    };
    // The default hold is 4 ms, so 4ms marks a rejected value. Surrounding white space and one
    // leading plus are accepted; a number too large to hold is rejected, not cut down to a
    // maximum.
    const Case cases[] = {
        {" 25 ", 25ms}, {"+7", 7ms}, {"0", 0ms},  {"-1", 4ms},      {"1.5", 4ms},
        {"", 4ms},      {"+", 4ms},  {"7a", 4ms}, {"\t12\n", 12ms}, {"99999999999999999999999", 4ms},
    };
    for (const auto& c : cases) {
        const ov::test::EnvMap env{{"ORVANE_WAYLAND_TYPE_KEY_HOLD_MS", c.value}};
        EXPECT_EQ(ov::platform::wayland::read_typing_timings(ov::test::env_lookup(env)).key_hold, c.hold)
            << '"' << c.value << '"';
    }
    const ov::test::EnvMap none;
    EXPECT_EQ(ov::platform::wayland::read_typing_timings(ov::test::env_lookup(none)), WaylandTypingTimings{});
    const ov::test::EnvMap all{{"ORVANE_WAYLAND_TYPE_INTER_KEY_DELAY_MS", "1"},
                               {"ORVANE_WAYLAND_TYPE_MODIFIER_SETTLE_MS", "2"},
                               {"ORVANE_WAYLAND_TYPE_POST_SETTLE_MS", "3"}};
    EXPECT_EQ(
        ov::platform::wayland::read_typing_timings(ov::test::env_lookup(all)),
        (WaylandTypingTimings{.key_hold = 4ms, .inter_key_delay = 1ms, .modifier_settle = 2ms, .post_settle = 3ms}));
}

TEST(PressShortcut, ModifiersAroundTheKeyWithFixedPauses)
{
    RecordingTransport transport;
    const std::uint16_t modifiers[] = {29, 42};
    ASSERT_TRUE(ov::platform::wayland::press_shortcut(transport, modifiers, 47));
    // Modifiers go down in the given order and up in reverse. The 200 ms pass before the key is
    // pressed, and 50 ms more pass after its release before the modifiers go up.
    EXPECT_EQ(transport.steps, (std::vector<Step>{Key{29, 1}, Key{42, 1}, Pause{200ms}, Key{47, 1}, Pause{50ms},
                                                  Key{47, 0}, Pause{50ms}, Key{42, 0}, Key{29, 0}}));
}

TEST(PressShortcut, AFailedPressReleasesWhatIsDownAndAFailedReleaseIsOnlyLogged)
{
    const std::uint16_t modifiers[] = {29, 42};
    RecordingTransport second_press;
    // Event 1 is the press of 42, so 29 is the one key that is down and has to be released.
    second_press.fail_after = 1;
    EXPECT_FALSE(ov::platform::wayland::press_shortcut(second_press, modifiers, 47));
    EXPECT_EQ(second_press.steps, (std::vector<Step>{Key{29, 1}, Key{29, 0}}));

    RecordingTransport first_press;
    first_press.fail_after = 0;
    EXPECT_FALSE(ov::platform::wayland::press_shortcut(first_press, modifiers, 47));
    EXPECT_TRUE(first_press.steps.empty());

    const ov::log::Capture log;
    RecordingTransport release;
    // Events 0 to 3 are the presses of 29, 42 and 47 and the release of 47. By then the shortcut
    // has been delivered, so the call still succeeds, and it goes on to release 29.
    release.fail_after = 4; // the release of Left Shift
    EXPECT_TRUE(ov::platform::wayland::press_shortcut(release, modifiers, 47));
    EXPECT_EQ(release.steps.back(), Step(Key{29, 0}));
    EXPECT_TRUE(log.contains(ov::log::Level::Warn,
                             "[Wayland] Could not release a modifier key after inserting (broken pipe) [E-PLT-03]"));
}

TEST(KeyCodeForChar, OnlyAPlainSingleStrokeReplacesTheFallback)
{
    auto map = small_map();
    map.strokes[U'v'] = {{.code = 52}};
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(&map, U'v', 47), 52);
    // A needs Shift, @ needs AltGr and é needs two strokes, so one bare key code could not type
    // them and the caller's fallback is returned.
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(&map, U'A', 47), 47);
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(&map, U'@', 47), 47);
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(&map, U'\u00E9', 47), 47);
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(&map, U'c', 46), 46);
    EXPECT_EQ(ov::platform::wayland::key_code_for_char(nullptr, U'v', 47), 47);
}

} // namespace
