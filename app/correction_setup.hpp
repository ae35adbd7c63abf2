#pragma once

// Correction learning in the application: the observer's thread, the
// learning file beside the settings and the offers on the indicator.

#include "app/correction/service.hpp"

#include <memory>

namespace ov::app {

struct App;

namespace indicator {
class IndicatorHandle;
}

// Starts correction learning; the set-up step places it. Its offers go to
// `indicator` while it lives (none: no offers). Of `desktop`, only the reach of
// the accessibility bus is taken (whether it is there, the field search); the
// rest comes from the App.
std::shared_ptr<CorrectionService> make_correction(const App& app,
                                                   const std::shared_ptr<indicator::IndicatorHandle>& indicator,
                                                   CorrectionParts desktop = {});

} // namespace ov::app
