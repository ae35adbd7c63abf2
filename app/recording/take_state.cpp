#include "app/recording/take_state.hpp"

namespace ov::app::recording {

std::string_view to_string(TakePhase phase)
{
    switch (phase) {
    case TakePhase::Idle: return "idle";
    case TakePhase::Starting: return "starting";
    case TakePhase::Recording: return "recording";
    case TakePhase::Stopping: return "stopping";
    case TakePhase::Processing: return "processing";
    }
    return "idle";
}

TakePhase TakeState::phase() const
{
    if (starting)
        return TakePhase::Starting;
    if (recording)
        return TakePhase::Recording;
    if (draining)
        return TakePhase::Stopping;
    return in_flight > 0 ? TakePhase::Processing : TakePhase::Idle;
}

TakeStep step(const TakeState& state, TakeEvent event)
{
    TakeState next = state;
    switch (event) {
    case TakeEvent::StartRequested:
        if (state.starting || state.recording)
            return {state, false};
        next.starting = true;
        next.stop_requested = false;
        break;
    case TakeEvent::StopRequested: next.stop_requested = true; break;
    case TakeEvent::StopWithdrawn:
        if (state.starting)
            return {state, false};
        next.stop_requested = false;
        break;
    case TakeEvent::Activated:
        if (!state.starting)
            return {state, false};
        next.recording = true;
        break;
    case TakeEvent::StartEnded:
        if (!state.starting)
            return {state, false};
        next.starting = false;
        next.stop_requested = false;
        break;
    case TakeEvent::Stopped:
        if (!state.recording)
            return {state, false};
        next.recording = false;
        next.draining = true;
        ++next.in_flight;
        break;
    case TakeEvent::Drained:
        if (!state.draining)
            return {state, false};
        next.draining = false;
        break;
    case TakeEvent::Discarded:
        if (!state.recording)
            return {state, false};
        next.recording = false;
        break;
    case TakeEvent::ProcessingBegan: ++next.in_flight; break;
    case TakeEvent::ProcessingEnded:
        if (state.in_flight == 0)
            return {state, false};
        --next.in_flight;
        break;
    case TakeEvent::Quit:
        // A stop asked for stands: the audio start it stopped must not open the microphone after all.
        next = TakeState{.stop_requested = state.stop_requested};
        break;
    }
    return {next, true};
}

} // namespace ov::app::recording
