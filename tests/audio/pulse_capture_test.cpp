#include "audio/capture_session.hpp"
#include "audio/input_devices.hpp"
#include "audio/pulse_socket.hpp"

#include "support/desktop_rig.hpp"
#include "support/speech.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace ov::audio {
namespace {

using ov::core::audio::kFrameBytes;
using ov::core::audio::PcmFrame;

using test::wait_until;
using namespace std::chrono_literals;

bool lists(const std::vector<InputDeviceInfo>& devices, std::string_view id)
{
    return std::ranges::any_of(devices, [&](const InputDeviceInfo& d) { return d.id == id; });
}

class PulseCapture : public ::testing::Test {
protected:
    test::DesktopRig rig{{.audio = true}};
    test::ScopedEnv env{rig.environment()};
    HostSlot slot;
};

TEST_F(PulseCapture, TheVirtualMicrophoneIsListedWithItsDescriptionAndMonitorsAreNot)
{
    auto devices = list_input_devices(slot);
    ASSERT_TRUE(devices) << devices.error().text();
    EXPECT_EQ(slot.host()->kind(), HostKind::PulseAudio);
    auto mic = std::ranges::find(*devices, std::string("pulseaudio:virtual_mic"), &InputDeviceInfo::id);
    ASSERT_NE(mic, devices->end());
    EXPECT_EQ(mic->name, "Virtual-microphone");
    EXPECT_TRUE(mic->is_default);
    for (auto& d : *devices)
        EXPECT_FALSE(d.id.ends_with(".monitor")) << d.id;
}

TEST_F(PulseCapture, UnloadingTheSourceAndLoadingAnotherIsSeen)
{
    auto modules = rig.audio().pactl({"list", "short", "modules"});
    ASSERT_EQ(modules.exit_code, 0);
    ASSERT_EQ(rig.audio().pactl({"unload-module", "module-remap-source"}).exit_code, 0);
    auto loaded = rig.audio().pactl({"load-module", "module-remap-source", "master=speaker.monitor",
                                     "source_name=second_mic", "source_properties=device.description=Second-mic"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
    auto devices = list_input_devices(slot);
    ASSERT_TRUE(devices) << devices.error().text();
    EXPECT_FALSE(lists(*devices, "pulseaudio:virtual_mic"));
    auto second = std::ranges::find(*devices, std::string("pulseaudio:second_mic"), &InputDeviceInfo::id);
    ASSERT_NE(second, devices->end());
    EXPECT_EQ(second->name, "Second-mic");
}

// The server held still (SIGSTOP) for as long as it lives.
class HeldServer {
public:
    explicit HeldServer(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~HeldServer() { ::kill(pid_, SIGCONT); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;

private:
    pid_t pid_;
};

TEST_F(PulseCapture, ListingAgainWithoutAChangeAsksTheServerNothingButAChangeIsSeen)
{
    auto first = list_input_devices(slot);
    ASSERT_TRUE(first) << first.error().text();
    {
        // A server that cannot answer would run every question out of its time.
        const HeldServer held(rig.audio().pid());
        auto again = list_input_devices(slot);
        ASSERT_TRUE(again) << "the server was asked again: " << again.error().text();
        EXPECT_EQ(*again, *first);
    }
    auto loaded = rig.audio().pactl({"load-module", "module-remap-source", "master=speaker.monitor",
                                     "source_name=third_mic", "source_properties=device.description=Third-mic"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
    EXPECT_TRUE(wait_until([&] {
        auto devices = list_input_devices(slot);
        return devices && lists(*devices, "pulseaudio:third_mic");
    }));
    ASSERT_EQ(rig.audio().pactl({"set-default-source", "third_mic"}).exit_code, 0);
    EXPECT_TRUE(wait_until([&] {
        auto devices = list_input_devices(slot);
        auto third = devices ? std::ranges::find(*devices, std::string("pulseaudio:third_mic"), &InputDeviceInfo::id)
                             : std::vector<InputDeviceInfo>::iterator{};
        return devices && third != devices->end() && third->is_default;
    })) << "a new default source was not seen";
}

// Passes through to the real host and counts the device frames its streams deliver.
class CountingHost final : public AudioHost {
public:
    explicit CountingHost(std::shared_ptr<AudioHost> real) : real_(std::move(real)) {}

    HostKind kind() const override { return real_->kind(); }
    std::expected<std::optional<std::string>, HostError> default_input_device() override
    {
        return real_->default_input_device();
    }
    std::expected<std::vector<HostDevice>, HostError> input_devices() override { return real_->input_devices(); }
    std::expected<InputConfig, HostError> default_input_config(const std::string& device) override
    {
        return real_->default_input_config(device);
    }
    std::expected<std::unique_ptr<InputStream>, HostError> open_input(const std::string& device,
                                                                      const StreamConfig& config,
                                                                      DataCallback on_data,
                                                                      ErrorCallback on_error) override
    {
        const std::size_t frame_bytes = bytes_per_sample(config.format) * config.channels;
        return real_->open_input(
            device, config,
            [this, frame_bytes, on_data = std::move(on_data)](std::span<const std::byte> block) {
                frames_in += block.size() / frame_bytes;
                on_data(block);
            },
            std::move(on_error));
    }

    std::atomic<std::uint64_t> frames_in = 0;

private:
    std::shared_ptr<AudioHost> real_;
};

TEST_F(PulseCapture, SpeechComesOutAsWholeFramesWhoseCountMatchesTheDuration)
{
    auto loaded = rig.audio().pactl({"load-module", "module-remap-source", "master=mic_feed.monitor",
                                     "source_name=mic48", "rate=48000", "channels=2",
                                     "source_properties=device.description=Mic-48k"});
    ASSERT_EQ(loaded.exit_code, 0) << loaded.output;
    const auto wav = rig.root() / "speech.wav";
    test::make_speech_wav("This is a dictation check for the capture path.", wav);

    std::mutex mutex;
    std::vector<std::size_t> sizes;
    std::uint64_t samples_out = 0;
    std::size_t loud = 0;
    CountingHost host(slot.host());
    auto session = start_capture(host, "pulseaudio:mic48",
                                 {.on_frame = [&](PcmFrame f) {
                                      std::lock_guard lock(mutex);
                                      sizes.push_back(f.byte_size());
                                      samples_out += f.samples.size();
                                      for (auto s : f.samples)
                                          loud += std::abs(s) > 3000;
                                  },
                                  .on_stopped = [] {}});
    ASSERT_TRUE(session) << session.error().text();
    EXPECT_EQ(session->device_name, "Mic-48k");
    EXPECT_EQ(session->sample_rate, 48'000u);
    EXPECT_EQ(session->description, "i16 as f32 via PulseAudio");

    auto player = rig.audio().play_into_microphone(wav);
    ASSERT_TRUE(wait_until([&] { return !player.running(); }, 30s));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return loud > 100;
    }));
    const float peak = session->peak_level->value();
    close_capture_session(std::move(*session));

    std::lock_guard lock(mutex);
    ASSERT_GT(sizes.size(), 10u);
    EXPECT_TRUE(std::all_of(sizes.begin(), sizes.end() - 1, [](std::size_t n) { return n == kFrameBytes; }));
    // Three device samples per output sample, every one of them accounted for once flushed.
    EXPECT_EQ(samples_out, (host.frames_in.load() + 2) / 3);
    EXPECT_GT(peak, 0.05f);
}

TEST_F(PulseCapture, ALostServerDuringCaptureIsReportedAsAStoppedMicrophone)
{
    std::atomic<int> frames = 0, stopped = 0;
    auto session = start_capture(*slot.host(), std::nullopt,
                                 {.on_frame = [&](PcmFrame) { ++frames; }, .on_stopped = [&] { ++stopped; }});
    ASSERT_TRUE(session) << session.error().text();
    ASSERT_TRUE(wait_until([&] { return frames.load() > 5; }));
    rig.audio().pactl({"exit"});
    ASSERT_TRUE(wait_until([&] { return stopped.load() > 0; }));
    close_capture_session(std::move(*session));
    EXPECT_EQ(stopped.load(), 1);

    // The next listing finds the connection gone and retries once on a fresh
    // choice of host: the server no longer answers, so ALSA serves.
    auto devices = list_input_devices(slot);
    ASSERT_TRUE(devices) << devices.error().text();
    EXPECT_EQ(slot.host()->kind(), HostKind::Alsa);
}

} // namespace
} // namespace ov::audio
