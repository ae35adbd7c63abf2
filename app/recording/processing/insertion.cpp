#include "app/recording/processing/insertion.hpp"

#include "core/log/log.hpp"

namespace orvane::recording {

InsertFailure insert_failed_text(std::optional<std::string> message, std::optional<std::string> target_id,
                                 std::string app_name)
{
    return {.kind = InsertFailure::Kind::Detailed,
            .message = message.value_or("Could not insert text into the focused application."),
            .target_id = std::move(target_id),
            .app_name = std::move(app_name)};
}

InsertOutcome LoggingInserter::insert_text(const InsertRequest& request)
{
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    log->info("Would insert {} bytes into {}; text insertion is not available", request.text.size(),
              request.focused_app.value_or("an unknown app"));
    return {.succeeded = false, .method = "none", .error_code = std::nullopt, .failure = {}};
}

} // namespace orvane::recording
