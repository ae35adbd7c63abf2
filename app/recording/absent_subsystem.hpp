#pragma once

// The null ports say once per process that the subsystem behind them is not
// there, so a log shows why nothing happened without repeating it every take.

#include <atomic>
#include <string_view>

namespace ov::app::recording {

void log_absent_once(std::atomic_flag& logged, std::string_view subsystem);

} // namespace ov::app::recording
