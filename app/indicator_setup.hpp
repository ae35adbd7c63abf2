#pragma once

// The recording indicator joined to the application: its thread started at
// set-up, its window on the framework, and what the rest of the application
// reaches it through.

#include "app/indicator/handle.hpp"
#include "app/recording/indicator_port.hpp"
#include "core/config/user_config.hpp"

#include <memory>

namespace orvane::app {

struct App;

// Starts `ov-indicator` into App's slot, with its start-up and exit steps.
void setup_indicator(const std::shared_ptr<App>& app);

// The handle, which set-up always builds; its absence is a programming error.
indicator::IndicatorHandle& indicator_handle(App& app);

// The user's colours changed: the indicator page gets them.
void send_waveform_gradient(App& app, const ov::core::WaveformGradient& gradient);

} // namespace orvane::app
