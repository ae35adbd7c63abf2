#pragma once

// The loggers the parts of the hotkey service (service*.cpp) write to.

#include "core/log/log.hpp"

namespace ov::hotkey::detail {

inline const ov::log::Logger& service_log()
{
    static const auto logger = ov::log::get("ov_hotkey::service");
    return *logger;
}

inline const ov::log::Logger& recording_log()
{
    static const auto logger = ov::log::get("ov_hotkey::service::recording");
    return *logger;
}

} // namespace ov::hotkey::detail
