#include "app/recording/processing/insertion.hpp"

#include "app/recording/absent_subsystem.hpp"

#include <atomic>

namespace ov::app::recording {

InsertFailure insert_failed_text(std::optional<std::string> message, std::optional<std::string> target_id,
                                 std::string app_name)
{
    // Only an absent message gets the default; an empty string passes through as given.
    return {.kind = InsertFailure::Kind::Detailed,
            .message = message.value_or("Could not insert text into the focused application."),
            .target_id = std::move(target_id),
            .app_name = std::move(app_name)};
}

InsertOutcome LoggingInserter::insert_text(const InsertRequest&)
{
    static std::atomic_flag logged;
    log_absent_once(logged, "Text insertion");
    return {.succeeded = false, .method = "none", .error_code = std::nullopt, .failure = {}};
}

} // namespace ov::app::recording
