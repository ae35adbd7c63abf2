/*
 * Checks the callbacks a capture worker uses to reach the shared capture record. They carry the
 * generation of the open they belong to and hold the record only weakly, so a late call from an
 * older open, or one made after the record is gone, has no effect. A recorder observer, a live
 * sink and the captured log show what got through.
 */
#include "audio/capture_state.hpp"
#include "core/log/log.hpp"
#include "support/capture_recorder.hpp"

#include <gtest/gtest.h>

namespace ov::audio {
namespace {

using ov::core::audio::Bytes;
using ov::core::audio::CaptureShared;
using ov::core::audio::PcmFrame;
using ov::core::audio::pipeline_step;
using ov::core::audio::report_microphone_stopped;

PcmFrame loud_frame()
{
    return PcmFrame{std::vector<std::int16_t>(320, 10'000)};
}

using Recorder = test::CaptureRecorder;

TEST(CaptureHooks, TheMicrophoneStopIsReportedOncePerOpenAndOnlyForTheCurrentOne)
{
    ov::log::Capture logs;
    auto observer = std::make_shared<Recorder>();
    auto shared = std::make_shared<CaptureShared>(observer);
    shared->generation = 5;
    // Generation 4 is older than the current 5, so this stop belongs to an earlier open and is
    // ignored.
    report_microphone_stopped(shared, 4);
    EXPECT_EQ(observer->stopped, 0);
    auto hooks = worker_hooks(shared, 5);
    hooks.on_stopped();
    // The second stop of the same open must not count again.
    hooks.on_stopped();
    EXPECT_EQ(observer->stopped, 1);
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Mic stopped delivering audio mid-recording [E-AUD-01]"));
}

TEST(CaptureHooks, AGoneRecordDropsFramesAndReportsSilently)
{
    ov::log::Capture logs;
    // The observer and the sink outlive the record, as the controller's do.
    auto observer = std::make_shared<Recorder>();
    auto sunk = std::make_shared<std::vector<std::optional<Bytes>>>();
    CaptureWorkerHooks hooks;
    std::weak_ptr<CaptureShared> weak;
    {
        auto shared = std::make_shared<CaptureShared>(observer);
        shared->generation = 3;
        shared->pipeline.set_active(true);
        // The sink owns a share of sunk, so the test can still look at it once the record is
        // destroyed.
        shared->live_sink = [sunk](const std::optional<Bytes>& b) { sunk->push_back(b); };
        hooks = worker_hooks(shared, 3);
        weak = shared;
    }
    // Proves that the hooks do not keep the record alive; without this the checks below would say
    // nothing about a gone record.
    ASSERT_TRUE(weak.expired());
    hooks.on_frame(loud_frame());
    // The same two paths are tried directly with the expired pointer, besides through the hooks.
    pipeline_step(weak, 3, loud_frame());
    hooks.on_stopped();
    report_microphone_stopped(weak, 3);
    EXPECT_TRUE(sunk->empty());
    EXPECT_TRUE(observer->levels.empty());
    EXPECT_TRUE(observer->pauses.empty());
    EXPECT_EQ(observer->stopped, 0);
    EXPECT_FALSE(logs.contains(ov::log::Level::Warn, "[E-AUD-01]"));
}

} // namespace
} // namespace ov::audio
