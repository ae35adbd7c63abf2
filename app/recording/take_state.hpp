#pragma once

// The take's state as a pure machine: whether a start is under way, a take
// records or is being drained, how many takes are being processed, and whether
// a stop was asked for while the start ran. The tracker applies the events
// under its lock; nothing here waits, reads a clock or touches a device.

#include <cstdint>
#include <string_view>

namespace ov::app::recording {

enum class TakePhase : std::uint8_t { Idle, Starting, Recording, Stopping, Processing };

std::string_view to_string(TakePhase phase); // "idle", "starting", "recording", "stopping", "processing"

enum class TakeEvent : std::uint8_t {
    StartRequested,  // refused while a start runs or a take records
    StopRequested,   // the start is to end without a take
    StopWithdrawn,   // refused while a start runs: its stop wish stands
    Activated,       // the microphone is open; only during a start
    StartEnded,      // the start is over, with or without a take
    Stopped,         // the one stop that takes the recording: it is drained and counted in
    Drained,         // the stopped take went to processing
    Discarded,       // a cancel or force stop: the recording ends unprocessed
    ProcessingBegan, // a retry counts itself in
    ProcessingEnded, // refused when nothing is in flight
    Quit,            // nothing records, starts or counts as in flight; a stop wish stands
};

struct TakeState {
    bool starting = false;
    bool recording = false;
    bool draining = false;
    bool stop_requested = false;
    std::uint64_t in_flight = 0; // takes being processed, fresh or retried

    // A start shows over a recording that it is still finishing, a recording over processing.
    TakePhase phase() const;
    bool operator==(const TakeState&) const = default;
};

struct TakeStep {
    TakeState state{};
    bool accepted = false; // false: the event changed nothing
};

TakeStep step(const TakeState& state, TakeEvent event);

} // namespace ov::app::recording
