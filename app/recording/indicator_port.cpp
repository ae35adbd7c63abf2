/*
 * Numbers the indicator sessions and turns a failure notice into the JSON its page reads.
 */
#include "app/recording/indicator_port.hpp"

#include <fmt/format.h>

#include <atomic>

namespace ov::app::recording {

std::string next_indicator_session_id()
{
    static std::atomic<std::uint64_t> counter{0};
    // `fetch_add` returns the value before the increment, so 0 becomes "indicator-session-1";
    // being atomic, it gives concurrent callers different numbers.
    return fmt::format("indicator-session-{}", counter.fetch_add(1) + 1);
}

nlohmann::ordered_json to_json(const InsertionFailureNotice& notice)
{
    nlohmann::ordered_json json{{"kind", notice.kind},
                                {"title", notice.title},
                                {"body", notice.body},
                                {"durationMs", notice.duration_ms}};
    // Without an action the key is absent, not null. A `target_name` of "Editor" gives the label
    // "Always type in Editor".
    if (notice.action)
        json["action"] = {{"type", "useTypeModeForApp"},
                          {"targetId", notice.action->target_id},
                          {"targetName", notice.action->target_name},
                          {"label", fmt::format("Always type in {}", notice.action->target_name)}};
    return json;
}

} // namespace ov::app::recording
