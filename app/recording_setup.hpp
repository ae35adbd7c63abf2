#pragma once

// Recording control joined to the application: the controller built over
// App's services, with the take pipeline and the kept takes beside it.

#include <functional>
#include <memory>

namespace ov::platform::system {
class SpeakerMute;
}

namespace ov::app {

struct App;

class RecordingController;

// The desktop as takes reach it (typing, clipboards, focus) into `App`, with
// the one muting holder it shares with the takes, so both see the same muted
// streams. Before the keyboard language and the recording road.
std::shared_ptr<ov::platform::system::SpeakerMute> set_up_platform(App& app);

// Builds the one controller and starts the microphone watch; the set-up step
// places it. `arm_cancel_hotkey` arms and disarms the cancel hotkey for a take.
std::shared_ptr<RecordingController> make_recording(const std::shared_ptr<App>& app,
                                                    std::shared_ptr<ov::platform::system::SpeakerMute> mute,
                                                    std::function<void(bool armed)> arm_cancel_hotkey);

} // namespace ov::app
