#pragma once

// Starts correction learning into App's slot: the observer's thread, the
// learning file beside the settings and the indicator's offers.

#include "app/correction/service.hpp"

#include <memory>

namespace ov::app {

struct App;

// Of `desktop`, only the reach of the accessibility bus is taken (whether it is
// there, the field search); the rest comes from the App.
void setup_correction(const std::shared_ptr<App>& app, CorrectionParts desktop = {});

} // namespace ov::app
