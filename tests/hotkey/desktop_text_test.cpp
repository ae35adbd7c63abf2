#include "hotkey/desktop_text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ov::hotkey;

TEST(AcceleratorTexts, UseCanonicalNamesInModifierOrder)
{
    using K = ModifierKind;
    using S = ModifierSide;
    EXPECT_EQ(accelerator_text({{{K::Alt, S::Right}}, 37}), "AltGr+K");
    EXPECT_EQ(accelerator_text({{{K::Control, S::Left}, {K::Shift, S::Right}}, 57}), "LeftControl+RightShift+Space");
    EXPECT_EQ(accelerator_text({{{K::Control, S::Either}, {K::Alt, S::Either}}, std::nullopt}), "Control+Alt");
    EXPECT_EQ(accelerator_text({{{K::Super, S::Left}}, 300}), "Super+Code300");
    EXPECT_EQ(accelerator_text(*parse_accelerator("Meta+F13")), "Super+F13");
    EXPECT_EQ(accelerator_text(*parse_accelerator("Option+Return")), "Alt+Enter");
    EXPECT_EQ(accelerator_text(*parse_accelerator("Shift+CmdOrCtrl+k")), "Control+Shift+K");
}

TEST(AcceleratorTexts, ParseBackToTheSameAccelerator)
{
    for (const char* text : {"CommandOrControl+Shift+Space", "LeftAlt+RightControl+LeftShift+`", "Alt+AltGr",
                             "Super+Mouse4", "Fn", "Ctrl+MINUS", "RightShift+F24", "Command+\\", "Ctrl+'"}) {
        const auto accelerator = parse_accelerator(text);
        ASSERT_TRUE(accelerator.has_value()) << text;
        EXPECT_EQ(parse_accelerator(accelerator_text(*accelerator)), accelerator) << text;
    }
}

TEST(KeysymNames, AreTheXNamesOfTheKeyOrNone)
{
    const std::pair<KeyCode, const char*> named[] = {
        {104, "Prior"},      {109, "Next"},         {28, "Return"},  {14, "BackSpace"},  {30, "a"},
        {44, "z"},           {2, "1"},              {11, "0"},       {183, "F13"},       {59, "F1"},
        {194, "F24"},        {57, "space"},         {1, "Escape"},   {15, "Tab"},        {111, "Delete"},
        {110, "Insert"},     {102, "Home"},         {107, "End"},    {103, "Up"},        {105, "Left"},
        {40, "apostrophe"},  {51, "comma"},         {12, "minus"},   {52, "period"},     {53, "slash"},
        {39, "semicolon"},   {13, "equal"},         {26, "bracketleft"}, {43, "backslash"},
        {27, "bracketright"}, {41, "grave"},
    };
    for (const auto& [code, keysym] : named)
        EXPECT_EQ(key_to_keysym(code).value_or("(none)"), keysym) << code;
    for (KeyCode none : {464, 274, 275, 276, 277, 29, 300})
        EXPECT_FALSE(key_to_keysym(none).has_value()) << none;
}

} // namespace
