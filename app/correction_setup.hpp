#pragma once

// Starts correction learning into App's slot: the observer's thread, the
// learning file beside the settings, the indicator's offers and its exit step.

#include <memory>

namespace ov::app {

struct App;

void setup_correction(const std::shared_ptr<App>& app);

} // namespace ov::app
