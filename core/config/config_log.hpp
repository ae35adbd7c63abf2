#pragma once

#include "core/config/read_support.hpp"

#include "core/log/log.hpp"

namespace ov::core {

// The logger of the settings manager, its loading and saving.
const ov::log::Logger& manager_log();
// The logger of the reader's checks and repairs.
const ov::log::Logger& policy_log();

// Logs each warning of a read at warning level under the reader's target.
void log_read_warnings(const ReadWarnings& warnings);

} // namespace ov::core
