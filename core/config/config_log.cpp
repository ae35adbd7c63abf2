#include "core/config/config_log.hpp"

#include "core/log/log.hpp"

namespace ov::core {

const ov::log::Logger& manager_log()
{
    static const auto logger = ov::log::get("ov_core::config::manager");
    return *logger;
}

const ov::log::Logger& policy_log()
{
    static const auto logger = ov::log::get("ov_core::config::policy");
    return *logger;
}

void log_read_warnings(const ReadWarnings& warnings)
{
    for (const auto& w : warnings)
        policy_log().warn("{}", w);
}

} // namespace ov::core
