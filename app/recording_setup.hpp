#pragma once

// Recording control joined to the application: the controller built over
// App's services, with the take pipeline and the kept takes beside it.

#include <functional>
#include <memory>

namespace ov::app {

struct App;

class RecordingController;

// Builds the one controller and starts the microphone watch; the set-up step
// places it. `arm_cancel_hotkey` arms and disarms the cancel hotkey for a take.
std::shared_ptr<RecordingController> make_recording(const std::shared_ptr<App>& app,
                                                    std::function<void(bool armed)> arm_cancel_hotkey);

} // namespace ov::app
