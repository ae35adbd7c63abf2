#include "app/recording/absent_subsystem.hpp"

#include "core/log/log.hpp"

namespace ov::app::recording {

void log_absent_once(std::atomic_flag& logged, std::string_view subsystem)
{
    if (logged.test_and_set())
        return;
    static const auto log = ov::log::get("orvane_lib::recording");
    log->info("{} is not available; the recording goes on without it", subsystem);
}

} // namespace ov::app::recording
