#include "app/second_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ov::app {
namespace {

TEST(SecondInstance, OnlyAnExactToggleArgumentAnywhereCountsAsAPress)
{
    struct Case {
        std::vector<std::string> args;
        bool toggle;
    };
    const Case cases[] = {
        {{}, false},
        {{"--autostart"}, false},
        {{"--toggle"}, true},
        {{"--minimized", "--toggle", "--toggle"}, true},
        {{"--toggle=1"}, false},
        {{"--Toggle"}, false},
        {{" --toggle"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asks_for_toggle(c.args), c.toggle) << testing::PrintToString(c.args);
}

} // namespace
} // namespace ov::app
