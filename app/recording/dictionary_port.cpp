/*
 * Answers every query with no suggestion; the flag is static, so all instances share one log
 * notice.
 */
#include "app/recording/dictionary_port.hpp"

#include "app/recording/absent_subsystem.hpp"

namespace ov::app::recording {

std::optional<std::pair<std::string, std::string>> NullDictionary::queued_suggestion()
{
    static std::atomic_flag logged;
    log_absent_once(logged, "Correction learning");
    return std::nullopt;
}

} // namespace ov::app::recording
