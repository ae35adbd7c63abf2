#pragma once

// Recording control joined to the application: the controller built over
// App's services, and what the command table needs of it.

#include "app/recording/commands.hpp"

#include <memory>

namespace ov::app {

struct App;

// Builds the one controller into its App slot and starts the microphone watch.
void setup_recording(const std::shared_ptr<App>& app);

// The controller, which set-up always builds; its absence is a programming error.
recording::RecordingController& recording_controller(App& app);

recording::FirstRunHooks first_run_hooks(const std::shared_ptr<App>& app);

} // namespace ov::app
