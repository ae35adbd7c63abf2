#include "hotkey/validation.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ov::hotkey;

constexpr const char* kReserved = "This hotkey is reserved by the system";
constexpr const char* kNeedsModifier =
    "Hotkey must include at least one modifier key (except for function keys F1-F24 and Mouse3/Mouse4/Mouse5)";

struct Case {
    const char* text;
    const char* message; // nullptr: accepted
};

class Validation : public testing::TestWithParam<Case> {};

TEST_P(Validation, AcceptsOrGivesTheMessageOfTheFirstFailingStep)
{
    const auto refused = validate_accelerator(GetParam().text);
    if (!GetParam().message)
        EXPECT_FALSE(refused.has_value()) << *refused;
    else
        EXPECT_EQ(refused.value_or("(accepted)"), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Texts, Validation, testing::Values(
    Case{"", "Accelerator must be a non-empty string"},
    Case{" ", "Invalid key:  "},
    Case{"CommandOrControl+C", kReserved},
    Case{"CommandOrControl + C", kReserved},
    Case{"Alt+F4", kReserved},
    Case{"CommandOrControl+Alt+Delete", kReserved},
    Case{"CommandOrControl+Shift+Escape", kReserved},
    // The same shortcuts in other spellings and orders are refused too.
    Case{"Ctrl+C", kReserved},
    Case{"Control+C", kReserved},
    Case{"C+Ctrl", kReserved},
    Case{"commandorcontrol+c", kReserved},
    Case{"Ctrl+Alt+Delete", kReserved},
    Case{"Delete+Alt+Control", kReserved},
    Case{"F4+Alt", kReserved},
    Case{"Shift+Ctrl+Escape", kReserved},
    Case{"Ctrl+Shift+C", nullptr},
    Case{"Fn", "The fn (Globe) key is only supported on macOS"},
    Case{"Ctrl+Fn", "Invalid key: Fn"},
    Case{"A", kNeedsModifier},
    Case{"Escape", kNeedsModifier},
    Case{"Space", kNeedsModifier},
    Case{"F8", nullptr},
    Case{"F24", nullptr},
    Case{"Mouse3", nullptr},
    Case{"Mouse4", nullptr},
    Case{"Mouse5", nullptr},
    Case{"F25", "Invalid key: F25"},
    Case{"F01", "Invalid key: F01"},
    Case{"Ctrl+a", kReserved},
    Case{"Ctrl+Shift+a", "Invalid key: a"},
    Case{"Ctrl+space", "Invalid key: space"},
    Case{"Cmd+A", "Invalid key: Cmd"},
    Case{"Meta+A", "Invalid key: Meta"},
    Case{"Ctrl+ESC", "Invalid key: ESC"},
    Case{"Ctrl+RETURN", "Invalid key: RETURN"},
    Case{"Ctrl+MINUS", "Invalid key: MINUS"},
    Case{"Ctrl+ Foo ", "Invalid key:  Foo "},
    Case{"Ctrl++A", kReserved},
    Case{"Ctrl++B", "Invalid key: "},
    Case{"Foo+A+B", "Invalid key: Foo"},
    Case{"A+B+Foo", "Multiple non-modifier keys found"},
    Case{"Ctrl+A+B", "Multiple non-modifier keys found"},
    Case{"Ctrl+Shift", nullptr},
    Case{"AltGr", nullptr},
    Case{"Ctrl+Ctrl+K", nullptr},
    Case{"CommandOrControl+Shift+Space", nullptr},
    Case{"CommandOrControl+Shift+F9", nullptr},
    Case{"LeftControl+RightShift+`", nullptr},
    Case{"Super+PageDown", nullptr},
    Case{"Alt+/", nullptr}));

TEST(ReservedShortcutCheck, RefusesOnlyTheEmptyTextReservedShortcutsAndFn)
{
    EXPECT_EQ(check_reserved_shortcut("").value_or(""), "Accelerator must be a non-empty string");
    EXPECT_EQ(check_reserved_shortcut(" ctrl + v ").value_or(""), kReserved);
    EXPECT_EQ(check_reserved_shortcut("Fn").value_or(""), "The fn (Globe) key is only supported on macOS");
    for (const char* passes : {" ", "fn", "Foo+Bar", "Ctrl+Shift+V", "Ctrl+F5"})
        EXPECT_FALSE(check_reserved_shortcut(passes).has_value()) << passes;
}

// The reason comes from the step that refused, never from the words of the message.
TEST(AcceleratorRefusal, IsReservedOnlyForADesktopShortcutAndInvalidOtherwise)
{
    const std::pair<const char*, std::optional<RefusalReason>> cases[] = {
        {"CommandOrControl+C", RefusalReason::ReservedBySystem},
        {" ctrl + v ", RefusalReason::ReservedBySystem},
        {"", RefusalReason::Invalid},
        {"Fn", RefusalReason::Invalid},
        {"Ctrl+Permission", RefusalReason::Invalid},
        {"Ctrl+Reserved", RefusalReason::Invalid},
        {"Ctrl+A+B", RefusalReason::Invalid},
        {"A", RefusalReason::Invalid},
        {"Ctrl+F5", std::nullopt},
    };
    for (const auto& [text, reason] : cases) {
        const auto refused = refuse_accelerator(text);
        EXPECT_EQ(refused ? std::optional(refused->reason) : std::nullopt, reason) << text;
        EXPECT_EQ(refused ? std::optional(refused->text) : std::nullopt, validate_accelerator(text)) << text;
    }
}

TEST(HotkeyPieces, AreTrimmedWithEmptyPiecesDropped)
{
    EXPECT_EQ(split_hotkey_pieces(" Ctrl ++ Shift+\tA+"), (std::vector<std::string>{"Ctrl", "Shift", "A"}));
    EXPECT_TRUE(split_hotkey_pieces("+ +").empty());
}

TEST(KeyNameChecks, AcceptOnlyCanonicalSpellings)
{
    for (const char* yes : {"F1", "F9", "F10", "F24"})
        EXPECT_TRUE(is_function_key_name(yes)) << yes;
    for (const char* no : {"F0", "F01", "F25", "F100", "F", "f1", "F1a"})
        EXPECT_FALSE(is_function_key_name(no)) << no;
    EXPECT_TRUE(is_named_key("PageUp"));
    EXPECT_FALSE(is_named_key("Pageup"));
    EXPECT_FALSE(is_modifier_name("CmdOrCtrl"));
    EXPECT_FALSE(is_modifier_name("Option"));
    EXPECT_TRUE(is_modifier_name("AltGr"));
    EXPECT_FALSE(is_valid_key_name("Fn"));
    EXPECT_TRUE(is_valid_key_name("'"));
}

} // namespace
