#pragma once

// The one log target of uploads and tickets.

#include "core/log/log.hpp"

namespace ov::backend {

inline const std::shared_ptr<ov::log::Logger>& transcription_log()
{
    static const auto log = ov::log::get("ov_backend::transcription");
    return log;
}

} // namespace ov::backend
