#include "core/desktop/focused_app.hpp"

#include <gtest/gtest.h>

namespace ov::core::desktop {
namespace {

TEST(NormalizeAppId, KeepsLettersAndDigitsAndFoldsEverythingElseIntoSingleHyphens)
{
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Google-chrome", "google-chrome"},
        {"org.gnome.Nautilus", "org-gnome-nautilus"},
        {"  Visual Studio  Code ", "visual-studio-code"},
        {"\xc3\x89macs", "macs"}, // É lower-cases to é, which is no ASCII letter
        {"__init__", "init"},
        {"A.B", "a-b"},
        {"org.kde.konsole", "org-kde-konsole"},
        {"\xe2\x84\xaa"
         "ate",
         "kate"}, // the Kelvin sign lower-cases to an ASCII k
        {"???", std::nullopt},
        {"---", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_app_id(c.text), c.expected) << c.text;
}

} // namespace
} // namespace ov::core::desktop
