/*
 * Covers opening the microphone: which device is chosen, what CaptureState then holds, and what
 * the user is told on failure. The failure tests use FixedHost, whose answers are plain fields, so
 * each cause can be set up without hardware. The OpenRigMicrophone tests run the real host slot
 * against a test desktop with a virtual microphone. In both, open_microphone gets its host through
 * state.host, which must be set before the first open.
 */
#include "audio/capture_state.hpp"
#include "core/log/log.hpp"

#include "support/desktop_rig.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace ov::audio {
namespace {

// Pairs each error kind with the exact sentence shown to the user. NoMicrophone, Permission and
// Busy have fixed sentences that leave out the detail, while Other and NotConnected quote it.
TEST(CaptureFailureText, KnownCausesGetTheirPlainReasonAndOthersKeepTheirText)
{
    const std::pair<CaptureError, std::string> cases[] = {
        {{CaptureError::Kind::NoMicrophone, {}},
         "Audio recording failed: No microphone found. Please connect a microphone and try again."},
        {{CaptureError::Kind::Permission, "Permission denied"},
         "Audio recording failed: Permission denied. Please grant microphone permissions to this application."},
        {{CaptureError::Kind::Busy, "PulseAudio: Device or resource busy"},
         "Audio recording failed: Microphone is being used by another application. Please close other audio "
         "applications and try again."},
        // The kind decides; words in a cause or a device's name do not.
        {{CaptureError::Kind::Other, "Permission denied"},
         "Audio recording failed: microphone error: Permission denied"},
        {{CaptureError::Kind::Other, "Device or resource busy"},
         "Audio recording failed: microphone error: Device or resource busy"},
        {{CaptureError::Kind::Other, "AbortError x"}, "Audio recording failed: microphone error: AbortError x"},
        {{CaptureError::Kind::NotConnected, "alsa:No audio devices found"},
         "Audio recording failed: microphone `alsa:No audio devices found` is not connected"},
        {{CaptureError::Kind::NotConnected, "alsa:hw:9"},
         "Audio recording failed: microphone `alsa:hw:9` is not connected"},
    };
    for (auto& [error, text] : cases)
        EXPECT_EQ(capture_failure_text(error), text);
}

// A host with fixed answers and no streams.
class FixedHost final : public AudioHost {
public:
    std::vector<HostDevice> devices;
    // The id of the default device; left empty, the host has no default.
    std::optional<std::string> fallback;
    InputConfig config;
    // Every open_input fails with this, so a test picks the failure by replacing it.
    HostError stream_refusal{HostErrorKind::Backend, "no streams here"};

    // Answering Alsa is what makes the id "alsa:hw:0" refer to this host's device "hw:0".
    HostKind kind() const override { return HostKind::Alsa; }
    std::expected<std::optional<std::string>, HostError> default_input_device() override { return fallback; }
    std::expected<std::vector<HostDevice>, HostError> input_devices() override { return devices; }
    std::expected<InputConfig, HostError> default_input_config(const std::string&) override { return config; }
    std::expected<std::unique_ptr<InputStream>, HostError> open_input(const std::string&, const StreamConfig&,
                                                                      DataCallback, ErrorCallback) override
    {
        return std::unexpected(stream_refusal);
    }
};

TEST(OpenMicrophone, WithoutAnyDeviceTheUserIsToldToConnectOneAndThePipelineStaysInactive)
{
    // Left as built, the host lists no devices and names no default, so the open fails before any
    // stream is asked for.
    auto host = std::make_shared<FixedHost>();
    CaptureState state(std::make_shared<CaptureShared>(nullptr));
    state.host = [host] { return host; };
    auto opened = open_microphone(std::nullopt, state);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text,
              "Audio recording failed: No microphone found. Please connect a microphone and try again.");
    EXPECT_EQ(opened.error().kind, MicrophoneFailureKind::NoMicrophone);
    EXPECT_FALSE(state.shared->pipeline.active());
    // The generation moves from 0 to 1 although the open failed, so callbacks of an earlier open
    // no longer match it.
    EXPECT_EQ(state.shared->generation, 1u);
}

TEST(OpenMicrophone, ADeviceInAFormatWeCannotConvertCannotBeOpened)
{
    auto host = std::make_shared<FixedHost>();
    host->devices = {{"hw:0", "DSD DAC"}};
    host->fallback = "hw:0";
    // The sample format is empty because the host's format has no counterpart here; its name is
    // kept only for the error text.
    host->config = {48'000, 2, std::nullopt, "dsd_u32be"};
    CaptureState state(std::make_shared<CaptureShared>(nullptr));
    state.host = [host] { return host; };
    auto opened = open_microphone("alsa:hw:0", state);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "Audio recording failed: microphone error: unsupported sample format dsd_u32be");
    EXPECT_EQ(opened.error().kind, MicrophoneFailureKind::Other);
}

TEST(OpenMicrophone, AStreamRefusedAsBusyOrDeniedTellsTheUserSoWhateverTheHostsWords)
{
    struct Case {
        HostError refusal;
        MicrophoneFailureKind kind;
        std::string text;
    };
    // The first and third cases carry the same words under different kinds, Busy and Backend. Only
    // the first becomes the advice to close other applications; the third quotes the words as an
    // ordinary microphone error.
    const Case cases[] = {
        {{HostErrorKind::Busy, "PulseAudio: Device or resource busy"},
         MicrophoneFailureKind::Busy,
         "Audio recording failed: Microphone is being used by another application. Please close other audio "
         "applications and try again."},
        {{HostErrorKind::PermissionDenied, "Permission denied"},
         MicrophoneFailureKind::Permission,
         "Audio recording failed: Permission denied. Please grant microphone permissions to this application."},
        {{HostErrorKind::Backend, "PulseAudio: Device or resource busy"},
         MicrophoneFailureKind::Other,
         "Audio recording failed: microphone error: PulseAudio: Device or resource busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto host = std::make_shared<FixedHost>();
        host->devices = {{"hw:0", "USB Mic"}};
        host->fallback = "hw:0";
        // The device and its format are acceptable, so the open gets as far as open_input and the
        // refusal there is the only cause of failure.
        host->config = {48'000, 1, SampleFormat::F32, "f32"};
        host->stream_refusal = c.refusal;
        CaptureState state(std::make_shared<CaptureShared>(nullptr));
        state.host = [host] { return host; };
        auto opened = open_microphone(std::nullopt, state);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, c.kind);
        EXPECT_EQ(opened.error().text, c.text);
    }
}

class OpenRigMicrophone : public ::testing::Test {
protected:
    // rig comes first because env reads its environment, and it is destroyed last, after state has
    // let go of the host.
    test::DesktopRig rig{{.audio = true}};
    test::ScopedEnv env{rig.environment()};
    std::shared_ptr<HostSlot> slot = std::make_shared<HostSlot>();
    CaptureState state{std::make_shared<CaptureShared>(nullptr)};

    void SetUp() override
    {
        state.host = [slot = slot] { return slot->host(); };
    }

    // Takes the session out of the state before closing it, so the next open_microphone starts
    // afresh. With no session open it does nothing.
    void close()
    {
        if (auto session = take_capture_session(state))
            close_capture_session(std::move(*session));
    }

    // Counts log records by their code, not their wording, so it covers every device pair.
    std::size_t fallback_warnings(const ov::log::Capture& logs)
    {
        std::size_t n = 0;
        for (auto& r : logs.records())
            n += r.message.find("[E-AUD-03]") != std::string::npos;
        return n;
    }
};

TEST_F(OpenRigMicrophone, TheConfiguredMicrophoneOpensWithItsDescription)
{
    ASSERT_TRUE(open_microphone("pulseaudio:virtual_mic", state));
    // The description names both formats: the device delivers i16, and the capture receives it as
    // f32. The last field, false, says that no fallback took place.
    EXPECT_EQ(state.microphone, (MicrophoneInfo{"Virtual-microphone", "i16 as f32 via PulseAudio", 44'100, false}));
    EXPECT_TRUE(state.shared->pipeline.active());
    // Audio reaches the take buffer through the worker.
    ASSERT_TRUE(test::wait_until([&] {
        // The worker fills the buffer while the test looks at it, so the size is read under the
        // pipeline's mutex.
        std::lock_guard lock(state.shared->pipeline_mutex);
        return state.shared->pipeline.take_buffer().size() >= 6'400;
    }));
    close();
}

TEST_F(OpenRigMicrophone, OpeningWhileOpenChangesNothing)
{
    ASSERT_TRUE(open_microphone(std::nullopt, state));
    const auto generation = state.shared->generation.load();
    // The second open names another microphone, yet succeeds because one is already open. The
    // unchanged generation and fell_back still being false show that the name was not acted on.
    ASSERT_TRUE(open_microphone("pulseaudio:elsewhere", state));
    EXPECT_EQ(state.shared->generation.load(), generation);
    EXPECT_FALSE(state.microphone.fell_back);
    close();
}

TEST_F(OpenRigMicrophone, AMissingMicrophoneFallsBackToTheDefaultAndWarnsOncePerDistinctPair)
{
    ov::log::Capture logs;
    // Three opens, two distinct pairs of missing microphone and default: the repeated
    // "pulseaudio:unplugged" adds no warning, so the count below is 2. The last id has no host
    // prefix and must fall back like the others.
    for (auto missing : {"pulseaudio:unplugged", "pulseaudio:unplugged", "no-colon-here"}) {
        ASSERT_TRUE(open_microphone(missing, state)) << missing;
        EXPECT_TRUE(state.microphone.fell_back) << missing;
        EXPECT_EQ(state.microphone.name, "Virtual-microphone");
        // Needed between opens, since an open while one is running would return early and leave
        // the previous result in state.
        close();
    }
    EXPECT_EQ(fallback_warnings(logs), 2u);
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Selected mic \"pulseaudio:unplugged\" not connected; using the "
                                                    "system default \"Virtual-microphone\" [E-AUD-03]"));

    // Finding the configured microphone clears the memory of past warnings. "no-colon-here" has
    // already warned once, so without this step the next open would stay silent and the count
    // would remain 2 instead of reaching 3.
    ASSERT_TRUE(open_microphone("pulseaudio:virtual_mic", state));
    EXPECT_FALSE(state.microphone.fell_back);
    close();
    ASSERT_TRUE(open_microphone("no-colon-here", state));
    close();
    EXPECT_EQ(fallback_warnings(logs), 3u) << "a fallback after the configured microphone was found warns again";
}

} // namespace
} // namespace ov::audio
