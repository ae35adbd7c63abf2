/*
 * Checks how X11 key tables become typed characters, using hand-built tables so that no X server
 * is needed. keymap_of() and one_group() build small keymaps whose first key has keycode 8. The
 * tests then follow a text through its stages: group choice, keysym lookup, modifier keys, a plan
 * with an entry per character, and the press and release steps. The pacing tests replace both the
 * clock and the sleep with LateWakingClock, so a second of typing passes without any waiting.
 */
#include "platform/x11/x11_keymap.hpp"
#include "platform/x11/x11_typing_plan.hpp"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

namespace ov::platform::x11 {
namespace {

constexpr std::uint8_t kShift = 0x01;
constexpr std::uint8_t kMod5 = 0x80;

// Type 0: one level; type 1: Shift gives level 1; type 2: four levels over Shift and Mod5.
X11Keymap keymap_of(std::vector<X11KeySymMap> keys, std::uint8_t group = 0)
{
    X11Keymap keymap;
    // A modifier combination without an entry, no modifiers included, means level 0, which is why
    // that level is not listed. A key's type_index picks from this list by position.
    keymap.types = {
        {.mods_mask = 0, .entries = {}},
        {.mods_mask = kShift, .entries = {{.active = true, .mods_mask = kShift, .level = 1}}},
        {.mods_mask = kShift | kMod5,
         .entries = {{.active = true, .mods_mask = kShift, .level = 1},
                     {.active = true, .mods_mask = kMod5, .level = 2},
                     {.active = true, .mods_mask = kShift | kMod5, .level = 3}}},
    };
    keymap.min_keycode = 8;
    // The size has to be read before keys is moved from below. Three keys give keycodes 8 to 10,
    // so keys[i] belongs to keycode 8 + i.
    keymap.max_keycode = static_cast<xcb_keycode_t>(8 + keys.size() - 1);
    keymap.keys = std::move(keys);
    keymap.group = group;
    return keymap;
}

// The low four bits of group_info count the groups, here one. Members are initialised in order, so
// width reads syms.size() before syms is moved from.
X11KeySymMap one_group(std::uint8_t type, std::vector<Keysym> syms)
{
    return {.type_index = {type, type, type, type},
            .group_info = 1,
            .width = static_cast<std::uint8_t>(syms.size()),
            .syms = std::move(syms)};
}

TEST(X11KeyGroups, AGroupBeyondTheKeysIsClampedRedirectedOrWrapped)
{
    struct Case {
        std::uint8_t group_info;
        std::uint8_t current;
        std::optional<std::uint8_t> effective;
    };
    // The top two bits of group_info choose what happens out of range: 0x40 clamps, 0x80 redirects
    // to the group in bits 4 and 5, and neither means wrap. So 0xb2 has two groups and names group
    // 3, while 0x03 with group 4 gives 4 mod 3 = 1.
    const Case cases[] = {
        {0x00, 0, std::nullopt}, // no groups: no symbol at all
        {0x02, 1, 1},            // in range
        {0x42, 3, 1},            // clamp: the last group
        {0x92, 3, 1},            // redirect to group 1
        {0xb2, 3, 0},            // redirect to group 3, out of range too: group 0
        {0x03, 4, 1},            // wrap
    };
    for (const auto& c : cases) {
        const X11KeySymMap key{.group_info = c.group_info, .width = 1, .syms = {XKB_KEY_a, XKB_KEY_b, XKB_KEY_c}};
        EXPECT_EQ(effective_group(keymap_of({key}, c.current), key), c.effective) << int(c.group_info);
    }
}

TEST(X11KeyLookup, AKeyOfTheCurrentGroupWinsOverAnEarlierKeyThatHoldsTheSymbolElsewhere)
{
    // With width 1, syms holds one symbol per group: the Latin letter in group 0, the Cyrillic one
    // in group 1.
    const X11KeySymMap two_groups{
        .type_index = {0, 0, 0, 0}, .group_info = 2, .width = 1, .syms = {XKB_KEY_a, XKB_KEY_Cyrillic_ef}};
    const auto keymap = keymap_of({two_groups, one_group(0, {XKB_KEY_Cyrillic_ef}), one_group(0, {XKB_KEY_b})});
    // Keycode 8 has the letter in group 1, but the current group is 0, where that key gives a. The
    // key at 9 has to win although it comes later.
    EXPECT_EQ(x11_keycode_for_keysym(keymap, XKB_KEY_Cyrillic_ef), 9);
    // Only in another group: the second pass still finds the key, position by position.
    EXPECT_EQ(x11_keycode_for_keysym(keymap_of({two_groups}), XKB_KEY_Cyrillic_ef), 8);
    EXPECT_EQ(x11_keycode_for_keysym(keymap, XKB_KEY_z), std::nullopt);
    // Keysym 0 is NoSymbol, the filler of empty positions, so it must not match a key.
    EXPECT_EQ(x11_keycode_for_keysym(keymap, 0), std::nullopt);
}

TEST(X11TypingPlan, ASymbolOnlyInAnotherGroupIsUntypable)
{
    const X11KeySymMap two_groups{
        .type_index = {0, 0, 0, 0}, .group_info = 2, .width = 1, .syms = {XKB_KEY_a, XKB_KEY_Cyrillic_ef}};
    const auto keymap = keymap_of({two_groups, one_group(0, {XKB_KEY_Shift_L})});
    const auto keys = find_modifier_keys(keymap);
    // Key 8 pressed in group 0 would type a, so finding the letter in group 1 does not help. One
    // such character refuses the whole text, and the error leaves out the typable ones.
    const auto plan = plan_typing(keymap, keys, U"a\u0444a");
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), std::vector<char32_t>{U'\u0444'});
}

TEST(X11TypingPlan, LevelsComeFromTheKeyTypeAndNeedTheirModifierKeys)
{
    auto keymap = keymap_of({
        one_group(2, {XKB_KEY_q, XKB_KEY_Q, XKB_KEY_at, XKB_KEY_Greek_OMEGA}),
        one_group(0, {XKB_KEY_Shift_L}),
        one_group(0, {XKB_KEY_ISO_Level3_Shift}),
    });
    // modifiers is indexed by keycode, not by position in keys. The mask stored for the level-3
    // key is what comes back as level3_mask.
    keymap.modifiers[8 + 1] = kShift;
    keymap.modifiers[8 + 2] = kMod5;
    const auto keys = find_modifier_keys(keymap);
    EXPECT_EQ(keys.shift, 9);
    EXPECT_EQ(keys.level3, 10);
    EXPECT_EQ(keys.level3_mask, kMod5);
    const auto plan = plan_typing(keymap, keys, U"qQ@\u03a9");
    ASSERT_TRUE(plan);
    EXPECT_EQ(
        *plan,
        (std::vector<KeyPlanEntry>{
            {U'q', false, false, 8}, {U'Q', true, false, 8}, {U'@', false, true, 8}, {U'\u03a9', true, true, 8}}));

    // Without the level-3 key the same levels cannot be reached.
    auto no_level3 = keymap;
    // Keycode 10 keeps its Mod5 entry in modifiers but loses the level-3 symbol, and that alone
    // makes levels 2 and 3 unreachable. The error below lists @ once, although the text has it
    // twice.
    no_level3.keys[2] = one_group(0, {XKB_KEY_b});
    const auto refused = plan_typing(no_level3, find_modifier_keys(no_level3), U"q@Q\u03a9@");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (std::vector<char32_t>{U'@', U'\u03a9'}));
}

TEST(X11TypingSteps, LevelThreeIsLeftWithShiftUpAndShiftComesBackWhenWanted)
{
    const ModifierKeys keys{.shift = 50, .level3 = 92, .level3_mask = kMod5};
    const std::vector<KeyPlanEntry> plan{
        {U'\u03a9', true, true, 24}, // Shift and level 3
        {U'A', true, false, 38},     // Shift alone
        {U'a', false, false, 38},
    };
    // Shift goes up before level 3 and is pressed again for A, although both characters need it.
    // From A to a only Shift is released. The third value is set on the release of a character's
    // own key, not on modifier steps.
    EXPECT_EQ(typing_steps(plan, keys, {}), (std::vector<KeyStep>{{92, true},
                                                                  {50, true},
                                                                  {24, true},
                                                                  {24, false, true},
                                                                  {50, false},
                                                                  {92, false},
                                                                  {50, true},
                                                                  {38, true},
                                                                  {38, false, true},
                                                                  {50, false},
                                                                  {38, true},
                                                                  {38, false, true}}));
}

TEST(X11TypingCharacters, OnlyCarriageReturnLineFeedPairsBecomeOneLineBreak)
{
    // In "\r\r\n" the first carriage return stays and only the second joins the line feed.
    EXPECT_EQ(typing_characters("a\r\nb\r\r\n\n\r"), U"a\nb\r\n\n\r");
    EXPECT_EQ(typing_characters("\xC3\xA9"), U"\u00e9");
}

TEST(X11TypingCandidates, ControlCharactersHaveNoKeyAndOldCurrencySignsTryTheirOwnValueFirst)
{
    EXPECT_TRUE(candidate_keysyms(U'\u0007').empty());
    EXPECT_TRUE(candidate_keysyms(U'\u007f').empty());
    EXPECT_EQ(candidate_keysyms(U'\t'), std::vector<Keysym>{XKB_KEY_Tab});
    EXPECT_EQ(candidate_keysyms(U'\r'), std::vector<Keysym>{XKB_KEY_Return});
    // The euro has an older keysym equal to its code point, 0x20ac, and a Unicode form with
    // 0x1000000 added. A layout may use either, so both are candidates.
    EXPECT_EQ(candidate_keysyms(U'\u20ac'), (std::vector<Keysym>{XKB_KEY_EuroSign, 0x10020ac}));
    EXPECT_EQ(candidate_keysyms(U'a'), std::vector<Keysym>{XKB_KEY_a});
}

// A clock that moves only when the pacer sleeps, and every sleep wakes a little late.
struct LateWakingClock {
    TypingPacer::Clock::time_point now{};
    std::chrono::microseconds overrun{300};
    std::vector<TypingPacer::Clock::time_point> wakes{};

    TypingPacer::ClockDeps deps()
    {
        // Both callbacks capture this, so the clock must stay in place and outlive the pacer. The
        // tests declare it first for that reason.
        return {.now = [this] { return now; },
                .sleep_until =
                    [this](TypingPacer::Clock::time_point due) {
                        // A due time already past does not turn the clock back, but the sleep
                        // still costs the overrun.
                        now = std::max(now, due) + overrun;
                        wakes.push_back(now);
                    }};
    }
};

TEST(X11TypingPace, WhatEachSleepOverrunsDoesNotAddUpOverTheText)
{
    using namespace std::chrono_literals;
    LateWakingClock clock;
    const auto start = clock.now;
    TypingPacer pacer(1ms, clock.deps());
    for (int i = 0; i < 1000; ++i)
        pacer.character_sent();
    // A thousand characters at 1 ms take one second and one overrun, not a thousand overruns.
    EXPECT_EQ(clock.now - start, 1000ms + clock.overrun);
}

TEST(X11TypingPace, ATypistThatFellBehindSendsOneCharacterAtOnceAndThenKeepsThePaceAgain)
{
    using namespace std::chrono_literals;
    LateWakingClock clock;
    TypingPacer pacer(1ms, clock.deps());
    pacer.character_sent();
    clock.now += 5ms; // the thread was not run for a while
    pacer.character_sent();
    const auto caught_up = clock.now;
    pacer.character_sent();
    // Three characters cause two sleeps. The first wakes at 1.3 ms, the delay moves the clock to
    // 6.3 ms, and the second character finds its due time past. The third is due 1 ms after that,
    // at 7.3 ms, and wakes at 7.6 ms.
    ASSERT_EQ(clock.wakes.size(), 2u);
    EXPECT_EQ(clock.wakes.back() - caught_up, 1ms + clock.overrun);
}

} // namespace
} // namespace ov::platform::x11
