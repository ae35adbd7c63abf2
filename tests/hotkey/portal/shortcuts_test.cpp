#include "hotkey/portal/shortcuts.hpp"

#include <gtest/gtest.h>

namespace ov::hotkey::portal {
namespace {

TEST(PortalShortcutId, ReadsTheRegistrationIdBackOrNothing)
{
    struct Case {
        const char* text;
        std::optional<std::uint32_t> id;
    };
    const Case cases[] = {
        {"orvane-1-Control+Shift+K", 1},
        {"orvane-3-F8", 3},
        {"orvane-12-Control+-", 12},
        {"orvane-+5-F8", 5},
        {"orvane-4294967295-F8", 4294967295U},
        {"orvane-4294967296-F8", std::nullopt},
        {"orvane-5", std::nullopt},
        {"orvane--F8", std::nullopt},
        {"orvane-+-F8", std::nullopt},
        {"orvane-++5-F8", std::nullopt},
        {"orvane--5-F8", std::nullopt},
        {"orvane-x-F8", std::nullopt},
        {"orvane-1x-F8", std::nullopt},
        {"Orvane-1-F8", std::nullopt},
        {"other-1-F8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_shortcut_id(c.text), c.id) << c.text;
}

TEST(PortalShortcut, IdentifierDescriptionAndTriggerOfARegisteredHotkey)
{
    struct Case {
        const char* accelerator;
        std::uint32_t id;
        PortalShortcut shortcut;
    };
    const Case cases[] = {
        {"Control+Shift+K", 1, {"orvane-1-Control+Shift+K", "Orvane: Control+Shift+K", "CTRL+SHIFT+k"}},
        {"Super+Space", 2, {"orvane-2-Super+Space", "Orvane: Super+Space", "LOGO+space"}},
        {"AltGr+F8", 4, {"orvane-4-AltGr+F8", "Orvane: AltGr+F8", "ALT+F8"}},
        {"Control+Shift", 1, {"orvane-1-Control+Shift", "Orvane: Control+Shift", std::nullopt}},
    };
    for (const auto& c : cases) {
        const auto accelerator = parse_accelerator(c.accelerator);
        ASSERT_TRUE(accelerator) << c.accelerator;
        EXPECT_EQ(portal_shortcut(c.id, *accelerator), c.shortcut) << c.accelerator;
    }
    // The identifier reads back to the id it was made with.
    EXPECT_EQ(parse_shortcut_id(portal_shortcut(3, *parse_accelerator("Control+MINUS")).id), 3U);
}

TEST(PortalShortcut, LogListsQuoteEachIdentifierAndEscapeQuotesAndBackslashes)
{
    EXPECT_EQ(quoted_list({}), "[]");
    EXPECT_EQ(quoted_list({"orvane-1-Control+Shift+K", "orvane-2-F8"}),
              R"(["orvane-1-Control+Shift+K", "orvane-2-F8"])");
    EXPECT_EQ(quoted_list({R"(a"b\c)"}), R"(["a\"b\\c"])");
}

} // namespace
} // namespace ov::hotkey::portal
