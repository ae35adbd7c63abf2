#include "app/tray/menu_model.hpp"

#include <gtest/gtest.h>

namespace ov::app::tray {
namespace {

using ov::core::TonePreset;

// One line per item: "label|identifier|checked|enabled", submenus indented.
void describe(const std::vector<TrayMenuItem>& items, std::vector<std::string>& out, const std::string& indent = "")
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (std::holds_alternative<SeparatorEntry>(item.entry)) {
            out.push_back(indent + "---");
        } else if (const auto* sub = std::get_if<SubmenuEntry>(&item.entry)) {
            out.push_back(indent + sub->label + ">");
            describe(sub->children, out, indent + "  ");
        } else if (const auto* entry = std::get_if<MenuEntry>(&item.entry)) {
            out.push_back(indent + entry->label + "|" + item_identifier(item, i));
        } else if (const auto* check = std::get_if<CheckEntry>(&item.entry)) {
            out.push_back(indent + check->label + "|" + item_identifier(item, i) + (check->checked ? "|x" : "|-") +
                          (check->id ? "" : "|off"));
        }
    }
}

std::vector<std::string> submenu(const TrayMenuState& state, const std::string& label)
{
    std::vector<std::string> all;
    describe(build_tray_menu(state), all);
    std::vector<std::string> out;
    bool inside = false;
    for (const auto& line : all) {
        if (line == label + ">") {
            inside = true;
            continue;
        }
        if (inside && !line.starts_with("  "))
            break;
        if (inside)
            out.push_back(line.substr(2));
    }
    return out;
}

TEST(TrayMenu, TopLevelItemsInOrderWithRetryOnlyForAKeptTake)
{
    TrayMenuState state{.language = "auto"};
    std::vector<std::string> lines;
    describe(build_tray_menu(state), lines);
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("  "); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Show window|show", "---", "Language>", "Tone>", "Microphone>", "---",
                                               "Settings|settings", "---", "Quit|quit"}));
    state.can_retry = true;
    lines.clear();
    describe(build_tray_menu(state), lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"Show window|show", "---", "Retry last recording|retry",
                                        "Dismiss last recording|dismiss"}));
}

TEST(TrayMenu, LanguageChoicesFollowTheFavourites)
{
    struct Case {
        TrayMenuState state;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{.language = "auto"},
         {"Follow my keyboard language|lang:keyboard|-", "---", "Automatic|disabled:2|x|off", "---",
          "Manage languages\u2026|lang-manage"}},
        {{.language = "keyboard", .favorites = {"de"}, .keyboard_language = "de"},
         {"Follow my keyboard language (German)|lang:keyboard|x", "---", "German|disabled:2|-|off", "---",
          "Manage languages\u2026|lang-manage"}},
        {{.language = "zz", .favorites = {"fr", "zz"}},
         {"Follow my keyboard language|lang:keyboard|-", "---", "Automatic|lang:auto|-", "French|lang:fr|-",
          "zz|lang:zz|x", "---", "Manage languages\u2026|lang-manage"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(submenu(c.state, "Language"), c.expected);
}

TEST(TrayMenu, ToneAndMicrophoneChoices)
{
    TrayMenuState state{.language = "auto", .tone = TonePreset::VeryCasual};
    EXPECT_EQ(submenu(state, "Tone"),
              (std::vector<std::string>{"Normal|tone:formal|-", "Casual|tone:casual|-", "Very Casual|tone:veryCasual|x"}));
    EXPECT_EQ(submenu(state, "Microphone"), (std::vector<std::string>{"Default System Microphone|disabled:0|x|off"}));

    state.microphones = {{"usb", "USB Mic"}, {"jack", "Headset"}};
    state.input_device = "gone";   // chosen before, no longer listed
    EXPECT_EQ(submenu(state, "Microphone"), (std::vector<std::string>{"Default System Microphone|mic:|x",
                                                                      "USB Mic|mic:usb|-", "Headset|mic:jack|-"}));
    state.input_device = "jack";
    EXPECT_EQ(submenu(state, "Microphone")[0], "Default System Microphone|mic:|-");
    EXPECT_EQ(submenu(state, "Microphone")[2], "Headset|mic:jack|x");
}

TEST(TrayMenu, IdentifiersReadBackAndUnknownOnesAreIgnored)
{
    for (const char* text : {"show", "quit", "retry", "dismiss", "settings", "lang-manage", "lang:de", "lang:keyboard",
                             "tone:casual", "tone:veryCasual", "mic:", "mic:usb:1"}) {
        const auto id = parse_tray_menu_id(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(to_text(*id), text);
    }
    EXPECT_EQ(to_text(*parse_tray_menu_id("tone:loud")), "tone:formal") << "an unknown tone selects formal";
    for (const char* text : {"disabled:2", "nothing", "", "Show", "volume:3"})
        EXPECT_FALSE(parse_tray_menu_id(text)) << text;
}

} // namespace
} // namespace ov::app::tray
