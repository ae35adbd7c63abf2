#pragma once

// The orderly exit that a quit request leads to (quit_request.hpp).

namespace ov::app {

struct App;

// The orderly exit, on the main thread once the event loop has ended: the
// recording stopped, muted playback restored, the indicator quieted and
// destroyed, background work stopped, a waiting update installed, the run
// marker removed. Each step whose part was never set up is skipped.
void run_exit_steps(App& app);

} // namespace ov::app
