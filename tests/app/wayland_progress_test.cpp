/*
 * Checks the payload of a setup progress step: its keys keep their order, and there is none when
 * either text is not valid UTF-8.
 */
#include "app/wayland.hpp"

#include <gtest/gtest.h>

namespace ov::app {
namespace {

TEST(WaylandSetupProgress, PayloadHoldsStepThenMessage)
{
    const auto payload =
        wayland_setup_progress_payload("error", "Setup failed: Authentication was cancelled or refused");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->dump(), R"({"step":"error","message":"Setup failed: Authentication was cancelled or refused"})");
}

TEST(WaylandSetupProgress, ATextThatIsNotUtf8GivesNoPayload)
{
    // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that is cut short here.
    EXPECT_FALSE(wayland_setup_progress_payload("error", "Setup failed: \xff"));
    EXPECT_FALSE(wayland_setup_progress_payload("\xc3", "fine"));
}

} // namespace
} // namespace ov::app
