#pragma once

// The recording indicator joined to the application: its thread started at
// set-up, its window on the framework, and what the rest of the application
// reaches it through.

#include "app/indicator/handle.hpp"
#include "app/recording/indicator_port.hpp"
#include "core/config/user_config.hpp"

#include "platform/session.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ov::app {

struct App;

// The session's facts as the indicator window needs them; `window_manager`
// is the X11 window manager's name, when the windows go through an X server.
indicator::PlatformFacts indicator_platform_facts(const ov::platform::SessionInfo& session,
                                                  const std::optional<std::string>& window_manager);

// Starts `ov-indicator` and joins its window to the framework; the set-up step places it.
std::shared_ptr<indicator::IndicatorHandle> make_indicator(const std::shared_ptr<App>& app);

} // namespace ov::app
