#pragma once

// The keyboard language tracking of the running application: the tracker in
// the recording road's port, one refresh at start-up and the layout watchers.

#include <memory>

namespace ov::app {

struct App;

// Once the platform is set, before the recording road takes the port.
void setup_keyboard_language(const std::shared_ptr<App>& app);

// One refresh, then "ov-keyboard-layout" starts the watchers and ends.
void start_keyboard_language_tracking(const std::shared_ptr<App>& app);

} // namespace ov::app
