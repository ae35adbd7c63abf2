#pragma once

// Recording control joined to the application: the controller built over
// App's services, with the take pipeline and the kept takes beside it.

#include <functional>
#include <memory>

namespace ov::platform {
class PlatformIntegration;
struct SessionInfo;
}

namespace ov::platform::system {
class SpeakerMute;
}

namespace ov::app::recording {
class KeptTakesPort;
class LanguagePrompts;
}

namespace ov::app {

struct App;

class RecordingController;

// The desktop as takes reach it (typing, clipboards, focus), with the one
// muting holder it shares with the takes, so both see the same muted streams.
struct DesktopPlatform {
    std::shared_ptr<ov::platform::PlatformIntegration> platform;
    std::shared_ptr<ov::platform::system::SpeakerMute> mute;
};

// Before the keyboard language and the recording road, which reach it through `App`.
DesktopPlatform make_platform(const ov::platform::SessionInfo& session);

// What the recording road gives the rest of the application.
struct RecordingRoad {
    std::shared_ptr<RecordingController> controller;
    std::shared_ptr<recording::KeptTakesPort> kept_takes;         // the tray and the sign-in reach them
    std::shared_ptr<recording::LanguagePrompts> language_prompts; // the wrong-language question
};

// Builds the one controller with the take pipeline and the kept takes, and
// starts the microphone watch; the set-up step places what it gives.
// `arm_cancel_hotkey` arms and disarms the cancel hotkey for a take.
RecordingRoad make_recording(const std::shared_ptr<App>& app, std::shared_ptr<ov::platform::system::SpeakerMute> mute,
                             std::function<void(bool armed)> arm_cancel_hotkey);

} // namespace ov::app
