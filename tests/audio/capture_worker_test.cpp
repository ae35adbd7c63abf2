#include "audio/capture_worker.hpp"

#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace ov::audio {
namespace {

using ov::core::audio::PcmFrame;

using namespace std::chrono_literals;

struct Collected {
    std::vector<std::size_t> frame_sizes;
    int stopped = 0;
};

// Runs the worker on this thread over messages queued beforehand.
Collected run(std::uint32_t rate, const std::vector<CaptureMessage>& messages,
              std::chrono::milliseconds silence_limit = kSilenceLimit)
{
    Collected got;
    CaptureChannel channel;
    {
        auto sender = channel.sender();
        for (auto& m : messages)
            sender.send(m);
    }
    CaptureWorkerHooks hooks{
        .on_frame = [&](PcmFrame f) { got.frame_sizes.push_back(f.samples.size()); },
        .on_stopped = [&] { ++got.stopped; },
        .silence_limit = silence_limit,
    };
    run_capture_worker(std::move(channel), rate, hooks);
    return got;
}

TEST(CaptureWorker, At16kHzOneChunkOf320SamplesIsExactlyOneFrame)
{
    auto got = run(16'000, {CaptureSamples{std::vector<float>(320, 0.1f)}});
    EXPECT_EQ(got.frame_sizes, (std::vector<std::size_t>{320}));
}

TEST(CaptureWorker, TheLastFrameAfterStopHasTheRemainingLength)
{
    auto got = run(16'000, {CaptureSamples{std::vector<float>(420, 0.1f)}, CaptureStop{}});
    EXPECT_EQ(got.frame_sizes, (std::vector<std::size_t>{320, 100}));
}

TEST(CaptureWorker, MessagesAfterStopAreNotTurnedIntoFrames)
{
    auto got = run(16'000, {CaptureStop{}, CaptureSamples{std::vector<float>(640, 0.1f)}});
    EXPECT_TRUE(got.frame_sizes.empty());
}

TEST(CaptureWorker, OneSecondAt48kHzBecomesFiftyFullFramesAfterTheFlush)
{
    std::vector<CaptureMessage> chunks(100, CaptureSamples{std::vector<float>(480, 0.1f)});
    auto got = run(48'000, chunks);
    std::size_t total = 0;
    for (auto n : got.frame_sizes)
        total += n;
    EXPECT_EQ(total, 16'000u);
    EXPECT_EQ(got.frame_sizes.size(), 50u);
}

TEST(CaptureWorker, TheFlushCanMakeTheLastFrameLongerThanAFullOne)
{
    // 310 samples pending, short of a frame, plus the 24 that the flush releases.
    auto got = run(48'000, {CaptureSamples{std::vector<float>(1'000, 0.1f)}});
    ASSERT_EQ(got.frame_sizes.size(), 1u);
    EXPECT_EQ(got.frame_sizes[0], 334u);
}

TEST(CaptureWorker, AStreamErrorIsReportedAndCaptureGoesOn)
{
    auto got = run(16'000, {CaptureStreamError{"broken"}, CaptureSamples{std::vector<float>(320, 0.1f)}});
    EXPECT_EQ(got.stopped, 1);
    EXPECT_EQ(got.frame_sizes.size(), 1u);
}

TEST(CaptureWorker, SilenceIsReportedOnceUntilTheNextChunk)
{
    CaptureChannel channel;
    auto sender = channel.sender();
    std::atomic<int> stopped = 0, idle = 0;
    CaptureWorkerHooks hooks{
        .on_frame = [&](PcmFrame) {},
        .on_stopped = [&] { ++stopped; },
        .silence_limit = 5ms,
        .on_idle = [&] { ++idle; },
    };
    std::thread worker([&, channel = std::move(channel)]() mutable {
        run_capture_worker(std::move(channel), 16'000, hooks);
    });
    // Several silence limits pass: one report.
    ASSERT_TRUE(test::wait_until([&] { return idle.load() >= 3; }));
    EXPECT_EQ(stopped.load(), 1);
    sender.send(CaptureSamples{{0.1f}});
    ASSERT_TRUE(test::wait_until([&] { return stopped.load() == 2; }));
    const int seen = idle.load();
    ASSERT_TRUE(test::wait_until([&] { return idle.load() >= seen + 3; }));
    EXPECT_EQ(stopped.load(), 2);
    sender = {};
    worker.join();
}

TEST(CaptureChannel, TheLastSenderLeavingAfterTheReceiverFreesTheChannelOnlyAfterUnlockingIt)
{
    std::optional<CaptureChannel> channel(std::in_place);
    auto sender = channel->sender();
    channel.reset();
    EXPECT_FALSE(sender.send(CaptureStop{}));
    // The last owner of the channel's state: the sanitizers see a freed mutex unlocked here if it were.
    sender = {};
}

} // namespace
} // namespace ov::audio
