#include "hotkey/accelerator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ov::hotkey;

constexpr Modifier ctrl{ModifierKind::Control, ModifierSide::Either};
constexpr Modifier shift{ModifierKind::Shift, ModifierSide::Either};
constexpr Modifier alt{ModifierKind::Alt, ModifierSide::Either};
constexpr Modifier alt_gr{ModifierKind::Alt, ModifierSide::Right};
constexpr Modifier super_key{ModifierKind::Super, ModifierSide::Either};

struct Parsed {
    const char* text;
    Accelerator expected;
};

class AcceleratorParses : public testing::TestWithParam<Parsed> {};

TEST_P(AcceleratorParses, ToTheSameModifiersAndKey)
{
    const auto parsed = parse_accelerator(GetParam().text);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(*parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, AcceleratorParses, testing::Values(
    Parsed{"CommandOrControl+Shift+Space", {{ctrl, shift}, 57}},
    Parsed{"Ctrl+Shift+Space", {{ctrl, shift}, 57}},
    Parsed{"Shift + Control + space", {{ctrl, shift}, 57}},
    Parsed{"A+Ctrl", {{ctrl}, 30}},
    Parsed{"Ctrl+a", {{ctrl}, 30}},
    Parsed{"F8", {{}, 66}},
    Parsed{"f8", {{}, 66}},
    Parsed{"F08", {{}, 66}},
    Parsed{"F1", {{}, 59}},
    Parsed{"F10", {{}, 68}},
    Parsed{"F11", {{}, 87}},
    Parsed{"F12", {{}, 88}},
    Parsed{"F13", {{}, 183}},
    Parsed{"F24", {{}, 194}},
    Parsed{"Fn", {{}, 464}},
    Parsed{"fn", {{}, 464}},
    Parsed{"F", {{}, 33}},
    Parsed{"Ctrl++A", {{ctrl}, 30}},
    Parsed{"Ctrl+Shift", {{ctrl, shift}, std::nullopt}},
    Parsed{"AltGr+RightAlt+K", {{alt_gr}, 37}},
    Parsed{"Alt+AltGr", {{alt, alt_gr}, std::nullopt}},
    Parsed{"Option+Return", {{alt}, 28}},
    Parsed{"Meta+Cmd+Command+Super+Esc", {{super_key}, 1}},
    Parsed{"LeftControl+RightShift+LeftAlt+Z", {{{ModifierKind::Control, ModifierSide::Left},
                                                  {ModifierKind::Shift, ModifierSide::Right},
                                                  {ModifierKind::Alt, ModifierSide::Left}}, 44}},
    Parsed{"Mouse3", {{}, 274}},
    Parsed{"Mouse4", {{}, 275}},
    Parsed{"mouse5", {{}, 276}},
    Parsed{"Ctrl+MINUS", {{ctrl}, 12}},
    Parsed{"Ctrl+-", {{ctrl}, 12}},
    Parsed{"Ctrl+equal", {{ctrl}, 13}},
    Parsed{"Ctrl+`", {{ctrl}, 41}},
    Parsed{"Ctrl+\\", {{ctrl}, 43}},
    Parsed{"Ctrl+0", {{ctrl}, 11}},
    Parsed{"Ctrl+PageDown", {{ctrl}, 109}},
    Parsed{"\u00a0Ctrl\u2003+\tQ ", {{ctrl}, 16}}));

struct Refused {
    const char* text;
    const char* message;
};

class AcceleratorRefused : public testing::TestWithParam<Refused> {};

TEST_P(AcceleratorRefused, WithTheFirstFailingPiece)
{
    const auto parsed = parse_accelerator(GetParam().text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, HotkeyError::Kind::Invalid);
    EXPECT_EQ(to_string(parsed.error()), std::string("invalid hotkey: ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Texts, AcceleratorRefused, testing::Values(
    Refused{"shift+Space", "unknown key `shift` in `shift+Space`"},
    Refused{"ctrl+a", "unknown key `ctrl` in `ctrl+a`"},
    Refused{"F25", "unknown key `F25` in `F25`"},
    Refused{"F0", "unknown key `F0` in `F0`"},
    Refused{"F99999", "unknown key `F99999` in `F99999`"},
    Refused{"+", "empty accelerator `+`"},
    Refused{"", "empty accelerator ``"},
    Refused{" + ", "empty accelerator ` + `"},
    Refused{"A+B", "more than one key in `A+B`"},
    Refused{"A+Foo", "unknown key `Foo` in `A+Foo`"},
    Refused{"A + Foo + B", "unknown key `Foo` in `A + Foo + B`"},
    Refused{"Ctrl+!", "unknown key `!` in `Ctrl+!`"},
    Refused{"Ctrl+\u00e9", "unknown key `\u00e9` in `Ctrl+\u00e9`"}));

TEST(KeyNames, AreCanonicalAndOnlyForKeysTheParserCanName)
{
    const std::pair<KeyCode, const char*> named[] = {
        {30, "A"},       {44, "Z"},       {16, "Q"},      {11, "0"},     {2, "1"},       {40, "'"},
        {41, "`"},       {43, "\\"},      {12, "-"},      {13, "="},     {59, "F1"},     {88, "F12"},
        {194, "F24"},    {57, "Space"},   {28, "Enter"},  {1, "Escape"}, {104, "PageUp"}, {109, "PageDown"},
        {103, "Up"},     {274, "Mouse3"}, {275, "Mouse4"}, {276, "Mouse5"}, {464, "Fn"},
    };
    for (const auto& [code, name] : named) {
        ASSERT_TRUE(key_name(code).has_value()) << code;
        EXPECT_EQ(*key_name(code), name);
        EXPECT_EQ(parse_accelerator(*key_name(code))->key, code) << name;
    }
    for (KeyCode unnamed : {0, 29, 56, 125, 277, 278, 300, 65535})
        EXPECT_FALSE(key_name(unnamed).has_value()) << unnamed;
}

TEST(ModifierKeys, AreTheEightLeftAndRightKeys)
{
    const std::pair<KeyCode, Modifier> keys[] = {
        {29, {ModifierKind::Control, ModifierSide::Left}}, {97, {ModifierKind::Control, ModifierSide::Right}},
        {42, {ModifierKind::Shift, ModifierSide::Left}},   {54, {ModifierKind::Shift, ModifierSide::Right}},
        {56, {ModifierKind::Alt, ModifierSide::Left}},     {100, {ModifierKind::Alt, ModifierSide::Right}},
        {125, {ModifierKind::Super, ModifierSide::Left}},  {126, {ModifierKind::Super, ModifierSide::Right}},
    };
    int count = 0;
    for (KeyCode code = 0; code < 1024; ++code)
        count += is_modifier_key(code);
    EXPECT_EQ(count, 8);
    for (const auto& [code, modifier] : keys)
        EXPECT_EQ(modifier_key(code), modifier) << code;
}

} // namespace
