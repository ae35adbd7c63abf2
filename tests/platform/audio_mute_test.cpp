/*
 * Checks that the playback of other programs is muted for a take and restored after it, using a
 * sound server brought up by the desktop rig. The fixture plays a generated tone through child
 * players, each with its own application name, and watches their mute flags over a separate client
 * connection. Muting returns a snapshot that has to be handed back to the unmuting call, which
 * uses it to leave alone the streams that were muted beforehand. The last case runs without the
 * fixture and covers a missing server.
 */
#include "audio/pulse_client.hpp"
#include "audio/pulse_socket.hpp"
#include "core/log/log.hpp"
#include "platform/system/audio_mute.hpp"

#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::platform::system {
namespace {

using namespace std::chrono_literals;
using ov::audio::PulseClient;

// The server shares a loaded machine with the test, so its answers may take seconds; no case here
// means to run a request out.
constexpr std::chrono::milliseconds kPatient = std::chrono::seconds(10);

class AudioMute : public ::testing::Test {
protected:
    // Must stay the first member: env and tone are built from it, and reverse destruction lets it
    // outlive both.
    test::DesktopRig rig{{.audio = true}};
    test::ScopedEnv env{rig.environment()};
    std::filesystem::path tone = rig.root() / "tone.wav";

    void SetUp() override
    {
        // The tone lasts 120 seconds, far longer than the 10 second request limit, so a stream
        // does not run out in the middle of a case.
        auto made = test::run_program(
            {"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth", "120", "sine", "440", "vol", "0.1"});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }

    // Returns when the player has been launched, which may be before its stream exists, so callers
    // wait for the stream to show up. Keep the returned object for as long as the tone should
    // play.
    test::ChildProcess play(const std::string& app)
    {
        auto environment = rig.environment();
        return test::ChildProcess({
            .argv = {"paplay", "--device=speaker", "--property=application.name=" + app, "--property=media.role=music",
                     tone.string()},
            .env = {environment.begin(), environment.end()},
        });
    }

    std::unique_ptr<PulseClient> client()
    {
        auto c = PulseClient::connect(*ov::audio::find_pulse_socket(), kPatient);
        // An ASSERT would not compile in a function that returns a value, so a failed connection
        // is recorded here and yields null.
        EXPECT_TRUE(c);
        return c ? std::move(*c) : nullptr;
    }

    // The mute flag of the stream of `app`, when it is playing.
    std::optional<bool> muted(PulseClient& c, const std::string& app)
    {
        // A failed request and an absent stream both give an empty result, so waiting code checks
        // for a value and not for the flag.
        auto inputs = c.sink_inputs();
        if (!inputs)
            return std::nullopt;
        for (auto& input : *inputs) {
            const char* name = pa_proplist_gets(input.properties.get(), "application.name");
            if (name && app == name)
                return input.muted;
        }
        return std::nullopt;
    }

    // Stream indices are assigned by the server, so they are looked up by application name at the
    // moment of use.
    std::uint32_t index_of(PulseClient& c, const std::string& app)
    {
        auto inputs = c.sink_inputs();
        if (!inputs)
            return PA_INVALID_INDEX;
        for (auto& input : *inputs)
            if (const char* name = pa_proplist_gets(input.properties.get(), "application.name"); name && app == name)
                return input.index;
        return PA_INVALID_INDEX;
    }
};

TEST_F(AudioMute, APlayingStreamIsMutedDuringATakeAndAStreamMutedBeforeStaysMuted)
{
    auto c = client();
    auto music = play("Music");
    auto video = play("Video");
    // The && tests whether both optionals hold a value, not whether the streams are muted; it
    // waits for both to appear.
    ASSERT_TRUE(test::wait_until([&] { return muted(*c, "Music") && muted(*c, "Video"); }));
    ASSERT_TRUE(c->set_sink_input_mute(index_of(*c, "Video"), true));

    auto snapshot = mute_other_apps_within(kPatient);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(muted(*c, "Music"), true);
    EXPECT_EQ(snapshot->already_muted, std::vector<std::uint32_t>{index_of(*c, "Video")});

    ASSERT_TRUE(unmute_other_apps_within(*snapshot, kPatient));
    EXPECT_EQ(muted(*c, "Music"), false);
    EXPECT_EQ(muted(*c, "Video"), true);
}

TEST_F(AudioMute, AStreamMutedByTheUserDuringTheTakeIsUnmutedAfterIt)
{
    auto c = client();
    auto snapshot = mute_other_apps_within(kPatient);
    ASSERT_TRUE(snapshot) << snapshot.error();
    // The snapshot is taken before anything plays, so it knows nothing of the stream that starts
    // next, and the later mute is lifted like one of its own.
    EXPECT_TRUE(snapshot->already_muted.empty());
    EXPECT_TRUE(snapshot->streams.empty());
    auto music = play("Music");
    ASSERT_TRUE(test::wait_until([&] { return muted(*c, "Music").has_value(); }));
    ASSERT_TRUE(c->set_sink_input_mute(index_of(*c, "Music"), true));
    ASSERT_TRUE(unmute_other_apps_within(*snapshot, kPatient));
    EXPECT_EQ(muted(*c, "Music"), false);
}

TEST_F(AudioMute, AStreamThatEndedWhileMutedIsRepairedInTheServersStoredState)
{
    // This module remembers the mute flag of a stream and applies it when the same player returns,
    // which creates the stored state this case needs repaired.
    ASSERT_EQ(rig.audio().pactl({"load-module", "module-stream-restore", "restore_device=false"}).exit_code, 0);
    auto c = client();
    std::optional<test::ChildProcess> music = play("Music");
    ASSERT_TRUE(test::wait_until([&] { return muted(*c, "Music").has_value(); }));
    auto snapshot = mute_other_apps_within(kPatient);
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_EQ(snapshot->streams.size(), 1u);
    music.reset(); // the player ends while muted; the server remembers it muted
    ASSERT_TRUE(test::wait_until([&] { return !muted(*c, "Music").has_value(); }));

    ov::log::Capture logs;
    ASSERT_TRUE(unmute_other_apps_within(*snapshot, kPatient));
    EXPECT_FALSE(logs.contains(ov::log::Level::Warn, "[E-MUT-06]"));
    // A second player with the same application name picks up the stored flag, so an unmuted start
    // proves that the stored state was corrected.
    music = play("Music");
    ASSERT_TRUE(test::wait_until([&] { return muted(*c, "Music").has_value(); }));
    EXPECT_EQ(muted(*c, "Music"), false) << "the player came back muted";
}

TEST_F(AudioMute, MutingEmptyListsNeedsNoRequest)
{
    auto c = client();
    EXPECT_TRUE(set_streams_muted(*c, {}, true));
    // No stream has these indices, so each mute is refused, and the error gives the number of
    // streams tried.
    auto refused = set_streams_muted(*c, {90'001, 90'002, 90'003}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "PulseAudio: failed to mute any of 3 streams");
}

TEST(AudioMuteWithoutServer, FailsWithNoPulseAudioServer)
{
    // Both folders point to a path that does not exist, so no server socket can be found through
    // them.
    test::ScopedEnv env(
        {{"PULSE_SERVER", std::nullopt}, {"PULSE_RUNTIME_PATH", "/nonexistent"}, {"XDG_RUNTIME_DIR", "/nonexistent"}});
    auto snapshot = mute_other_apps();
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), "no PulseAudio server");
    // Even an empty snapshot reports the missing server instead of counting as nothing to do.
    EXPECT_EQ(unmute_other_apps({}).error(), "no PulseAudio server");
}

} // namespace
} // namespace ov::platform::system
