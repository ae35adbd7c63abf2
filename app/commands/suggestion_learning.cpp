#include "app/commands/suggestion_learning.hpp"

#include "core/log/log.hpp"

#include <atomic>

namespace ov::app::commands {

void SuggestionLearning::stop_observation(std::string_view) {}

std::optional<indicator::WordSubstitution> SuggestionLearning::queued_answer()
{
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        ov::log::get("orvane_lib::commands::indicator")
            ->info("Correction learning is not running; no suggestion is queued");
    return std::nullopt;
}

void SuggestionLearning::settle_suggestion(const indicator::WordSubstitution&, bool) {}

} // namespace ov::app::commands
