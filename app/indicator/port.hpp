#pragma once

// The recording road's indicator port, served by the indicator thread.

#include "app/indicator/handle.hpp"
#include "app/recording/indicator_port.hpp"

#include <memory>

namespace ov::app::indicator {

std::shared_ptr<recording::IndicatorPort> indicator_port(std::shared_ptr<IndicatorHandle> handle);

} // namespace ov::app::indicator
