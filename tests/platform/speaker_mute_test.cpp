/*
 * Drives SpeakerMute against a fake audio server whose mute and unmute can be made to fail or to
 * block. The holder gets a snapshot from mute and must hand the right one back to unmute; the
 * tests check which snapshot came back, how often, and what was logged. For the quit tests a
 * promise holds a call in the middle while restore_at_quit runs against its time limit. The
 * operations point into the fake, so it is declared before the holder and must outlive any call
 * still running.
 */
#include "core/log/log.hpp"
#include "platform/system/audio_mute_holder.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace ov::platform::system {
namespace {

using namespace std::chrono_literals;

struct FakeServer {
    // Reported as the streams that were muted already, which a restore must not unmute.
    std::vector<std::uint32_t> muted_before{7};
    bool mute_fails = false, unmute_fails = false;
    // Atomic because a test polls it while the unmute may be running on another thread.
    std::atomic<std::size_t> unmutes = 0;
    std::vector<MuteSnapshot> unmuted_with;
    // A default-made future is not valid and means no waiting; a test that assigns one blocks the
    // call until it sets the promise.
    std::shared_future<void> hold_unmute, hold_mute;
    std::atomic<bool> in_mute = false;

    MuteOperations operations()
    {
        return {
            .mute = [this]() -> std::expected<MuteSnapshot, std::string> {
                // Raised before the wait, so a test that sees it knows the mute has begun and is
                // not yet done.
                in_mute = true;
                if (hold_mute.valid())
                    hold_mute.wait();
                in_mute = false;
                if (mute_fails)
                    return std::unexpected("no PulseAudio server");
                return MuteSnapshot{muted_before, {}};
            },
            .unmute = [this](const MuteSnapshot& s) -> std::expected<void, std::string> {
                if (hold_unmute.valid())
                    hold_unmute.wait();
                // Read before the counter goes up, since the fake may be gone once a test has seen
                // the new count.
                const bool fails = unmute_fails;
                // Failed attempts are recorded too, so the size counts calls and not successes.
                unmuted_with.push_back(s);
                ++unmutes; // last: a test may end as soon as it sees this
                if (fails)
                    return std::unexpected("PulseAudio: Connection refused");
                return {};
            },
        };
    }
};

// Looks for the code in any record of the mute target, whatever its level.
bool logged(const ov::log::Capture& logs, std::string_view code)
{
    for (auto& r : logs.records())
        if (r.message.find(code) != std::string::npos && r.target == "orvane_lib::recording::mute")
            return true;
    return false;
}

TEST(SpeakerMute, AFailedMuteIsLoggedAndLeavesNothingToRestore)
{
    ov::log::Capture logs;
    FakeServer server;
    server.mute_fails = true;
    SpeakerMute holder(server.operations());
    EXPECT_FALSE(holder.mute());
    EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Couldn't mute speakers [E-MUT-01]"));
    EXPECT_FALSE(holder.muted());
    // With nothing muted a restore counts as a success and does not call unmute.
    EXPECT_TRUE(holder.restore());
    EXPECT_TRUE(server.unmuted_with.empty());
}

TEST(SpeakerMute, ARestoreUnmutesWithTheSnapshotOnceAndThenHasNothingToDo)
{
    FakeServer server;
    SpeakerMute holder(server.operations());
    ASSERT_TRUE(holder.mute());
    EXPECT_TRUE(holder.muted());
    EXPECT_TRUE(holder.restore());
    EXPECT_FALSE(holder.muted());
    EXPECT_TRUE(holder.restore());
    ASSERT_EQ(server.unmuted_with.size(), 1u);
    EXPECT_EQ(server.unmuted_with[0].already_muted, std::vector<std::uint32_t>{7});
}

TEST(SpeakerMute, AFailedRestoreKeepsTheFirstSnapshotForTheNextTakeAndIsRetried)
{
    ov::log::Capture logs;
    FakeServer server;
    SpeakerMute holder(server.operations());
    ASSERT_TRUE(holder.mute());
    server.unmute_fails = true;
    EXPECT_FALSE(holder.restore());
    EXPECT_TRUE(logs.contains(ov::log::Level::Error, "Couldn't restore speaker volume [E-MUT-02]"));
    EXPECT_TRUE(holder.muted());

    server.muted_before = {7, 8}; // the streams this program left muted
    // The second mute reports 7 and 8 as already muted, but 8 is muted only because the restore
    // failed. Taking over the new snapshot would leave 8 silent for good, so the holder has to
    // keep the first one, {7}.
    ASSERT_TRUE(holder.mute());
    server.unmute_fails = false;
    EXPECT_TRUE(holder.restore());
    // One call for the failed restore and one for the retry.
    ASSERT_EQ(server.unmuted_with.size(), 2u);
    EXPECT_EQ(server.unmuted_with[1].already_muted, std::vector<std::uint32_t>{7});
}

TEST(SpeakerMute, QuitRestoresWhatARestoreLeftMuted)
{
    FakeServer server;
    // The restore at quit runs on a thread of its own; only a hung one is meant to run the limit out.
    SpeakerMute holder(server.operations(), 10s);
    // Nothing has been muted yet, so quitting must not touch the server.
    holder.restore_at_quit();
    EXPECT_TRUE(server.unmuted_with.empty());
    ASSERT_TRUE(holder.mute());
    holder.restore_at_quit();
    EXPECT_FALSE(holder.muted());
    EXPECT_EQ(server.unmuted_with.size(), 1u);
}

TEST(SpeakerMute, QuitDuringAMuteChangeThatOutlastsTheLimitWarns)
{
    ov::log::Capture logs;
    FakeServer server;
    SpeakerMute holder(server.operations(), 50ms);
    ASSERT_TRUE(holder.mute());
    server.unmute_fails = true;
    ASSERT_FALSE(holder.restore()); // still muted, with its snapshot
    std::promise<void> release;
    server.hold_mute = release.get_future().share();
    std::thread take([&] { holder.mute(); });
    // Quitting has to begin while the mute is blocked; without this wait it could run before the
    // thread got there.
    ASSERT_TRUE(test::wait_until([&] { return server.in_mute.load(); }));
    holder.restore_at_quit();
    EXPECT_TRUE(logged(logs, "[E-MUT-04]"));
    // The thread is still blocked in the mute, so the join would never return without this.
    release.set_value();
    take.join();
}

TEST(SpeakerMute, QuitDuringTheFirstMuteWaitsForItAndRestoresWhatItMuted)
{
    ov::log::Capture logs;
    FakeServer server;
    SpeakerMute holder(server.operations(), 10s);
    std::promise<void> release;
    server.hold_mute = release.get_future().share();
    std::thread take([&] { holder.mute(); });
    ASSERT_TRUE(test::wait_until([&] { return server.in_mute.load(); }));
    ASSERT_FALSE(holder.muted()); // the take's mute has not finished yet
    // On a thread of its own because it may wait for the mute, which only this thread can release.
    // Whether the quit starts before or after the mute finishes, exactly one unmute must follow.
    std::thread quit([&] { holder.restore_at_quit(); });
    release.set_value();
    quit.join();
    take.join();
    EXPECT_FALSE(logged(logs, "[E-MUT-04]"));
    EXPECT_EQ(server.unmutes.load(), 1u);
    EXPECT_FALSE(holder.muted());
}

TEST(SpeakerMute, AQuitRestoreThatHangsIsGivenUpAfterItsLimit)
{
    ov::log::Capture logs;
    FakeServer server;
    SpeakerMute holder(server.operations(), 20ms);
    ASSERT_TRUE(holder.mute());
    std::promise<void> release;
    server.hold_unmute = release.get_future().share();
    holder.restore_at_quit();
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Timed out restoring speaker volume at quit [E-MUT-05]"));
    // The unmute is still blocked, so giving up must not claim that the sound is back.
    EXPECT_TRUE(holder.muted());
    release.set_value();
    // Waits for the abandoned unmute to finish with the fake before the fake is destroyed; the
    // counter is the last thing it touches.
    ASSERT_TRUE(test::wait_until([&] { return server.unmutes.load() == 1; }));
}

} // namespace
} // namespace ov::platform::system
