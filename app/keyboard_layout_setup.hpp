#pragma once

// The keyboard language tracking of the running application: the tracker the
// recording road takes as its port, one refresh at start-up and the layout
// watchers.

#include <memory>

namespace ov::platform {
class PlatformIntegration;
}

namespace ov::app::keyboard_layout {
class KeyboardLanguageTracker;
}

namespace ov::app {

struct App;

// Once the platform is set, before the recording road takes it as its port.
std::shared_ptr<keyboard_layout::KeyboardLanguageTracker> make_keyboard_language(const std::shared_ptr<App>& app);

// One refresh, then "ov-keyboard-layout" starts the watchers and ends.
void start_keyboard_language_tracking(const std::shared_ptr<keyboard_layout::KeyboardLanguageTracker>& tracker,
                                      std::shared_ptr<ov::platform::PlatformIntegration> platform);

} // namespace ov::app
