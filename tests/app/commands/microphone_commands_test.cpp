#include "app/commands/microphones.hpp"
#include "audio/input_devices.hpp"

#include "support/desktop_rig.hpp"

#include <gtest/gtest.h>

namespace ov::app::commands {
namespace {

TEST(MicrophoneCommands, ListGivesDeviceIdAndLabelOfTheRigMicrophoneWithoutMonitors)
{
    ov::test::DesktopRig rig({.audio = true});
    ov::test::ScopedEnv env(rig.environment());
    ov::audio::HostSlot slot;
    auto reply = list_microphones(slot, Json::object());
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(reply->is_array());
    bool found = false;
    for (auto& mic : *reply) {
        ASSERT_EQ(mic.size(), 2u);
        EXPECT_EQ(mic.begin().key(), "deviceId");
        EXPECT_FALSE(mic["deviceId"].get<std::string>().ends_with(".monitor"));
        if (mic["deviceId"] == "pulseaudio:virtual_mic") {
            found = true;
            EXPECT_EQ(mic["label"], "Virtual-microphone");
        }
    }
    EXPECT_TRUE(found) << reply->dump();
}

} // namespace
} // namespace ov::app::commands
