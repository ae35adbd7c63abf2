#include "hotkey/labels.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ov::hotkey;

TEST(DisplayLabels, JoinEachPieceLabelWithSpacedPlusSigns)
{
    const std::pair<const char*, const char*> cases[] = {
        {"CommandOrControl+Shift+F9", "Ctrl + Shift + F9"},
        {"Control+Space", "Ctrl + Space"},
        {"LeftControl+RightShift+Escape", "Left Ctrl + Right Shift + Esc"},
        {"AltGr+PageUp", "AltGr + Page Up"},
        {"Super+Up", "Super + \u2191"},
        {"Alt+Down+Left+Right", "Alt + \u2193 + \u2190 + \u2192"},
        {"Mouse3", "Middle Click"},
        {"Mouse4", "Mouse 4"},
        {" Ctrl + Mouse5 ", "Ctrl + Mouse 5"},
        {"Meta+ctrl+a", "Meta + ctrl + a"},
        {"Ctrl++A", "Ctrl +  + A"},
        {"fn", "fn"},
        {"", ""},
    };
    for (const auto& [text, label] : cases)
        EXPECT_EQ(hotkey_display_label(text), label) << text;
}

TEST(KeyLabels, MatchTrimmedPiecesExactly)
{
    EXPECT_EQ(key_label(" Escape "), "Esc");
    EXPECT_EQ(key_label("escape"), "escape");
    EXPECT_EQ(key_label("F8"), "F8");
    EXPECT_EQ(key_label("RightAlt"), "Right Alt");
    EXPECT_EQ(key_label(""), "");
}

TEST(ComparisonForms, FoldControlAliasesAndOrderModifiersFirst)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Shift + Ctrl + Space", "commandorcontrol+shift+space"},
        {"CommandOrControl+Shift+Space", "commandorcontrol+shift+space"},
        {"Super+Shift+Alt+CmdOrCtrl+K", "commandorcontrol+alt+shift+super+k"},
        {"Esc", "escape"},
        {"Super+Esc+esc", "super+escape"},
        {"Meta+A", "meta+a"},
        {"super+A", "super+a"},
        {"Option+AltGr+LeftControl+B", "option+altgr+leftcontrol+b"},
        {"B+A+b", "b+a"},
        {"\u00c4+Ctrl", "commandorcontrol+\u00e4"},
        {" + + ", ""},
        {"", ""},
    };
    for (const auto& [text, form] : cases)
        EXPECT_EQ(normalize_hotkey_text(text), form) << text;
}

TEST(ClashLookup, FindsTheFirstOtherRoleWithTheSameComparisonForm)
{
    const HotkeyTexts texts{"CommandOrControl+Shift+F9", "", "Escape", "F8"};
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Repaste, "ctrl+shift+f9"), HotkeyRole::Recording);
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Recording, "Esc"), HotkeyRole::Cancel);
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Secondary, " f8 "), HotkeyRole::Repaste);
    // A role never clashes with itself, and the empty second hotkey with nothing.
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Repaste, "F8"), std::nullopt);
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Recording, ""), std::nullopt);
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Recording, "+"), std::nullopt);
    EXPECT_EQ(find_clashing_role(texts, HotkeyRole::Recording, "Meta+F8"), std::nullopt);

    const HotkeyTexts same{"Ctrl+Space", "Control+Space", "Ctrl+Space", ""};
    EXPECT_EQ(find_clashing_role(same, HotkeyRole::Repaste, "Space+Ctrl"), HotkeyRole::Recording);
    EXPECT_EQ(find_clashing_role(same, HotkeyRole::Recording, "Space+Ctrl"), HotkeyRole::Secondary);
}

TEST(RegistrationIds, AreTheRolePlusOne)
{
    EXPECT_EQ(registration_id(HotkeyRole::Recording), 1u);
    EXPECT_EQ(registration_id(HotkeyRole::Repaste), 4u);
}

} // namespace
