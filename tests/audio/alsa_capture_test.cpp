/*
 * Runs the ALSA side of audio capture against the real ALSA library: listing devices, capturing
 * from one, and refusing an id that belongs to another host. Each test takes its host from a slot
 * built by alsa_only, so the outcome does not depend on whether a PulseAudio server is running.
 */
#include "audio/capture_session.hpp"
#include "audio/input_devices.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace ov::audio {
namespace {

using ov::core::audio::PcmFrame;

// Without a PulseAudio socket the ALSA host serves; its "null" PCM captures
// silence on any machine, which is enough to run the whole ALSA path.
HostSlot alsa_only()
{
    auto deps = HostSlot::system_deps();
    deps.find_socket = [] { return std::optional<std::filesystem::path>(); };
    return HostSlot(std::move(deps));
}

TEST(AlsaHost, ListsCapturePcmsAsAlsaDevicesWithTheFirstLineOfTheirDescription)
{
    auto slot = alsa_only();
    auto devices = list_input_devices(slot);
    ASSERT_TRUE(devices) << devices.error().text();
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
    auto null = std::ranges::find(*devices, std::string("alsa:null"), &InputDeviceInfo::id);
    ASSERT_NE(null, devices->end());
    // An ALSA description can span several lines, and a line break would spoil a device name shown
    // on one line.
    EXPECT_EQ(null->name.find('\n'), std::string::npos);
    for (auto& d : *devices)
        EXPECT_TRUE(d.id.starts_with("alsa:")) << d.id;
}

TEST(AlsaHost, TheNullPcmCapturesSilentFramesInItsOwnFormat)
{
    auto slot = alsa_only();
    // Atomic because the test reads the counts while the capture may still be delivering frames.
    std::atomic<std::size_t> frames = 0, loud = 0;
    auto session = start_capture(*slot.host(), "alsa:null",
                                 {.on_frame = [&](PcmFrame f) {
                                      ++frames;
                                      // Counts samples rather than frames, so a single non-zero
                                      // sample anywhere fails the last check.
                                      loud += std::ranges::count_if(f.samples, [](std::int16_t s) { return s != 0; });
                                  },
                                  .on_stopped = [] {}});
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->description, "f32 via ALSA");
    ASSERT_TRUE(test::wait_until([&] { return frames.load() >= 5; }));
    // The callback refers to frames and loud, so the session must end before those locals do.
    close_capture_session(std::move(*session));
    EXPECT_EQ(loud.load(), 0u);
}

TEST(AlsaHost, ADeviceOfAnotherHostIsNotConnected)
{
    auto slot = alsa_only();
    auto session = start_capture(*slot.host(), "pulseaudio:virtual_mic", {});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, CaptureError::Kind::NotConnected);
    // The error gives back the whole id, host prefix included.
    EXPECT_EQ(session.error().detail, "pulseaudio:virtual_mic");
}

} // namespace
} // namespace ov::audio
