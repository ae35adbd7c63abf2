/*
 * Builds typing maps from keyboard layout descriptions and checks which key codes a character
 * gets, how a layout is identified in text, and what happens when a layout cannot be used.
 * layout() makes a description, built() turns it into a map and strokes_of() looks up one
 * character. Other tests go through typing_map_for, which keeps the last map it built from one
 * call to the next, so the order of calls matters there. Those tests compare the returned maps by
 * identity, which tells a kept map from a new one with equal content.
 */
#include "platform/wayland/wayland_typing_map.hpp"

#include "core/log/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using ov::platform::layout::KeyboardLayout;
using ov::platform::wayland::KeyStroke;
using ov::platform::wayland::WaylandTypingMap;

KeyboardLayout layout(std::string names, std::optional<std::string> variant = std::nullopt, std::uint32_t index = 0)
{
    return {.rules = "evdev",
            .model = "pc105",
            .layout = std::move(names),
            .variant = std::move(variant),
            .active_index = index};
}

// If the build fails, the error text is reported and an empty map returned, so the caller's
// lookups find nothing instead of reading a map that isn't there.
WaylandTypingMap built(const KeyboardLayout& description)
{
    auto map = ov::platform::wayland::build_typing_map(description);
    EXPECT_TRUE(map) << map.error();
    return map ? std::move(*map) : WaylandTypingMap{};
}

// A character missing from the map gives an empty list, which then differs from the expected
// strokes.
std::vector<KeyStroke> strokes_of(const WaylandTypingMap& map, char32_t c)
{
    const auto* found = map.find(c);
    return found ? *found : std::vector<KeyStroke>{};
}

// The strokes stand in typing order; a character behind a dead key has two.
struct StrokeCase {
    char32_t character;
    std::vector<KeyStroke> strokes;
};

TEST(WaylandTypingMap, UsLetterShiftedSymbolSpaceAndMainBlockOverKeypad)
{
    const auto map = built(layout("us"));
    const StrokeCase cases[] = {
        {U'a', {{.code = 30}}},
        {U'A', {{.code = 30, .shift = true}}},
        {U'~', {{.code = 41, .shift = true}}},
        {U' ', {{.code = 57}}},
        {U'7', {{.code = 8}}},                // not the keypad's 71
        {U'*', {{.code = 9, .shift = true}}}, // the shifted 8 costs less than the keypad's star
        {U'\r', {{.code = 28}}},
    };
    // The character is printed as its decimal code point, so a mismatch on A is labelled 65.
    for (const auto& c : cases)
        EXPECT_EQ(strokes_of(map, c.character), c.strokes) << static_cast<std::uint32_t>(c.character);
    EXPECT_EQ(map.shift_key, 42);
}

TEST(WaylandTypingMap, GermanAltGrDeadKeysAndSharpS)
{
    const auto map = built(layout("de"));
    EXPECT_EQ(map.altgr_key, 100);
    // For É the dead key is pressed plain and Shift belongs to the second stroke alone. The z is
    // on key 21 here, where the US layout has y.
    const StrokeCase cases[] = {
        {U'@', {{.code = 16, .altgr = true}}},
        {U'\u00DF', {{.code = 12}}},                              // ß
        {U'\u00E9', {{.code = 13}, {.code = 18}}},                // é: dead acute, then e
        {U'\u00C9', {{.code = 13}, {.code = 18, .shift = true}}}, // É
        {U'\u00F6', {{.code = 39}}},                              // ö has a key of its own
        {U'z', {{.code = 21}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(strokes_of(map, c.character), c.strokes) << static_cast<std::uint32_t>(c.character);
    // One dead key at most: nothing is composed on top of a composed character.
    for (const auto& [character, strokes] : map.strokes)
        EXPECT_LE(strokes.size(), 2u) << static_cast<std::uint32_t>(character);
}

TEST(WaylandTypingMap, TheIndexChoosesAmongSeveralLayoutsAndFallsBackToTheFirst)
{
    // The key of z tells the two layouts apart: 21 on the German one, 44 on the US one. Index 7
    // lies outside the list of two and gives 44, the first layout.
    EXPECT_EQ(strokes_of(built(layout("us,de", std::nullopt, 1)), U'z'), (std::vector<KeyStroke>{{.code = 21}}));
    EXPECT_EQ(strokes_of(built(layout("us,de", std::nullopt, 0)), U'z'), (std::vector<KeyStroke>{{.code = 44}}));
    EXPECT_EQ(strokes_of(built(layout("us,de", std::nullopt, 7)), U'z'), (std::vector<KeyStroke>{{.code = 44}}));
}

TEST(WaylandTypingMap, LayoutKeyJoinsTheSixFieldsWithEmptyAbsentOnes)
{
    // The order is rules, model, layout, variant, options and index. Variant and options are
    // absent here, hence the three bars in a row before the 1.
    EXPECT_EQ(ov::platform::wayland::layout_key(layout("us,de", std::nullopt, 1)), "evdev|pc105|us,de|||1");
    EXPECT_EQ(ov::platform::wayland::layout_key({.layout = "fr", .options = "grp:alt_shift_toggle"}),
              "||fr||grp:alt_shift_toggle|0");
}

TEST(WaylandTypingMap, AnUncompilableLayoutFailsWithItsName)
{
    const auto map = ov::platform::wayland::build_typing_map(layout("no-such-layout"));
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error(), "[WaylandTypingMap] could not compile layout no-such-layout");
}

TEST(WaylandTypingMap, TheUsFallbackHoldsOnlyPrintableAscii)
{
    const auto map = ov::platform::wayland::us_fallback_map();
    ASSERT_TRUE(map);
    // From 0x20 to 0x7E inclusive there are 126 - 32 + 1 = 95 characters. Together with the range
    // check below, this count means none is missing, and that the carriage return found in the
    // full US map is left out.
    EXPECT_EQ(map->strokes.size(), 95u);
    for (const auto& [character, strokes] : map->strokes)
        EXPECT_TRUE(character >= 0x20 && character <= 0x7E) << static_cast<std::uint32_t>(character);
    EXPECT_EQ(ov::platform::wayland::typing_map_for(std::nullopt), map);
}

TEST(WaylandTypingMap, OneBuildPerLayoutSwitchWithItsLogLine)
{
    const ov::log::Capture log;
    const auto us = ov::platform::wayland::typing_map_for(layout("us"));
    EXPECT_EQ(ov::platform::wayland::typing_map_for(layout("us")), us);
    // The first layout is taken up silently, and asking for it again is no change. This holds as
    // long as no other layout was in use before, since a switch away from one would be logged.
    EXPECT_TRUE(log.records().empty());

    const auto de = ov::platform::wayland::typing_map_for(layout("de"));
    EXPECT_NE(de, us);
    EXPECT_EQ(ov::platform::wayland::typing_map_for(layout("de")), de);
    const auto back = ov::platform::wayland::typing_map_for(layout("us"));
    EXPECT_NE(back, us); // only the last map is kept
    const auto records = log.records();
    // Five calls, but two changes: us to de, and de back to us. The repeated requests add no line.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "[Wayland] Keyboard layout changed (evdev/pc105/us///0 -> evdev/pc105/de///0)");
    EXPECT_EQ(records[0].target, "ov_platform::linux::wayland_keymap");
    EXPECT_EQ(records[1].message, "[Wayland] Keyboard layout changed (evdev/pc105/de///0 -> evdev/pc105/us///0)");
}

TEST(WaylandTypingMap, AnUnsupportedLayoutGivesTheUsMapAndAWarningEveryTime)
{
    const ov::log::Capture log;
    // Puts a good map in place first, so that the last check can tell whether the failures
    // replaced it.
    const auto de = ov::platform::wayland::typing_map_for(layout("de"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ov::platform::wayland::typing_map_for(layout("no-such-layout")),
                  ov::platform::wayland::us_fallback_map());
    const auto warnings = std::ranges::count_if(log.records(), [](const auto& record) {
        return record.level == ov::log::Level::Warn &&
               record.message == "[Wayland] Keyboard layout evdev/pc105/no-such-layout///0 not supported for typing; "
                                 "using US layout [E-PLT-09]";
    });
    // The failure is not remembered: the second request for the same layout warns again.
    EXPECT_EQ(warnings, 2);
    // The failed build leaves the last good map in place.
    EXPECT_EQ(ov::platform::wayland::typing_map_for(layout("de")), de);
}

TEST(KeyboardLayoutSource, XkbDefaultsDescribeTheLayoutOrThereIsNone)
{
    // The transparent comparison lets find() take a string_view without building a string.
    const std::map<std::string, std::string, std::less<>> set{
        {"XKB_DEFAULT_LAYOUT", "de,us"}, {"XKB_DEFAULT_VARIANT", "nodeadkeys"}, {"XKB_DEFAULT_OPTIONS", ""}};
    const auto read = [](const auto& vars) {
        return ov::platform::layout::environment_layout([&vars](std::string_view name) -> std::optional<std::string> {
            const auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        });
    };
    // The options variable is set but empty, and reads the same as an absent one. Rules and model
    // have no variable here and stay unset.
    EXPECT_EQ(read(set), (KeyboardLayout{.layout = "de,us", .variant = "nodeadkeys"}));
    EXPECT_EQ(read(std::map<std::string, std::string, std::less<>>{}), std::nullopt);
}

} // namespace
