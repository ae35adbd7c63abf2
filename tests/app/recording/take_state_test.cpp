#include "app/recording/take_state.hpp"

#include <gtest/gtest.h>

namespace ov::app::recording {
namespace {

using E = TakeEvent;
using P = TakePhase;

constexpr TakeState kIdle{};
constexpr TakeState kStarting{.starting = true};
constexpr TakeState kStartingStopWanted{.starting = true, .stop_requested = true};
constexpr TakeState kStartingRecording{.starting = true, .recording = true};
constexpr TakeState kRecording{.recording = true};
constexpr TakeState kRecordingProcessing{.recording = true, .in_flight = 1};
constexpr TakeState kDraining{.draining = true, .in_flight = 1};
constexpr TakeState kProcessing{.in_flight = 1};
constexpr TakeState kProcessingTwo{.in_flight = 2};

struct Case {
    const char* name;
    TakeState from;
    TakeEvent event;
    bool accepted;
    TakeState to;
    TakePhase phase;
};

const Case kCases[] = {
    {"a start from idle", kIdle, E::StartRequested, true, kStarting, P::Starting},
    {"a start beside a take being processed",
     kProcessing,
     E::StartRequested,
     true,
     {.starting = true, .in_flight = 1},
     P::Starting},
    {"a second start while one runs", kStarting, E::StartRequested, false, kStarting, P::Starting},
    {"a start while a take records", kRecording, E::StartRequested, false, kRecording, P::Recording},
    {"a start clears an old stop wish", {.stop_requested = true}, E::StartRequested, true, kStarting, P::Starting},
    {"a stop wish during the start", kStarting, E::StopRequested, true, kStartingStopWanted, P::Starting},
    {"a stop wish cannot be withdrawn during the start", kStartingStopWanted, E::StopWithdrawn, false,
     kStartingStopWanted, P::Starting},
    {"a stop wish withdrawn outside a start", {.stop_requested = true}, E::StopWithdrawn, true, kIdle, P::Idle},
    {"the microphone opened during the start", kStarting, E::Activated, true, kStartingRecording, P::Starting},
    {"no activation without a start", kIdle, E::Activated, false, kIdle, P::Idle},
    {"the start ends with its take", kStartingRecording, E::StartEnded, true, kRecording, P::Recording},
    {"the start ends without a take and forgets its stop wish", kStartingStopWanted, E::StartEnded, true, kIdle,
     P::Idle},
    {"the stop takes the recording and counts it in", kRecording, E::Stopped, true, kDraining, P::Stopping},
    {"the stop of a take beside another being processed",
     kRecordingProcessing,
     E::Stopped,
     true,
     {.draining = true, .in_flight = 2},
     P::Stopping},
    {"a second stop finds nothing to take", kDraining, E::Stopped, false, kDraining, P::Stopping},
    {"a stop while idle", kIdle, E::Stopped, false, kIdle, P::Idle},
    {"the drained take goes to processing", kDraining, E::Drained, true, kProcessing, P::Processing},
    {"a cancel of the recording", kRecording, E::Discarded, true, kIdle, P::Idle},
    {"a force stop finds nothing while idle", kIdle, E::Discarded, false, kIdle, P::Idle},
    {"a retry counts itself in", kIdle, E::ProcessingBegan, true, kProcessing, P::Processing},
    {"one of two processings ends", kProcessingTwo, E::ProcessingEnded, true, kProcessing, P::Processing},
    {"the last processing ends", kProcessing, E::ProcessingEnded, true, kIdle, P::Idle},
    {"an end with nothing in flight", kIdle, E::ProcessingEnded, false, kIdle, P::Idle},
    {"quit leaves nothing starting, recording or in flight, and keeps a stop wish",
     {.starting = true, .recording = true, .stop_requested = true, .in_flight = 3},
     E::Quit,
     true,
     {.stop_requested = true},
     P::Idle},
    {"quit during a start without a stop wish", kStarting, E::Quit, true, kIdle, P::Idle},
};

TEST(TakeState, EachEventMovesTheTakeAsTheTableSays)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto next = step(c.from, c.event);
        EXPECT_EQ(next.accepted, c.accepted);
        EXPECT_EQ(next.state, c.to);
        EXPECT_EQ(next.state.phase(), c.phase) << to_string(next.state.phase());
    }
}

TEST(TakeState, ATakeRunsFromStartThroughProcessingBackToIdle)
{
    TakeState state;
    for (const auto event :
         {E::StartRequested, E::Activated, E::StartEnded, E::Stopped, E::Drained, E::ProcessingEnded}) {
        const auto next = step(state, event);
        ASSERT_TRUE(next.accepted) << static_cast<int>(event);
        state = next.state;
    }
    EXPECT_EQ(state, kIdle);
}

} // namespace
} // namespace ov::app::recording
