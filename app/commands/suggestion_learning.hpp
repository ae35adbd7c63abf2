#pragma once

// What the indicator's suggestion commands need of correction learning. The
// defaults are correction learning absent: nothing is queued, and an answer
// changes nothing.

#include "app/indicator/visual_state.hpp"

#include <optional>
#include <string_view>

namespace ov::app::commands {

class SuggestionLearning {
public:
    virtual ~SuggestionLearning() = default;
    // Ends the correction observer's current observation.
    virtual void stop_observation(std::string_view reason);
    // The queued suggestion, left queued: an answer settles it only once what
    // the answer asks for is done. The running observation no longer records it.
    virtual std::optional<indicator::WordSubstitution> queued_answer();
    // The user answered `pair`: it is no longer queued, the learned records of
    // the pair are forgotten and it is not offered again in this observation;
    // `suppress` also keeps it from being suggested again at all.
    virtual void settle_suggestion(const indicator::WordSubstitution& pair, bool suppress);
};

} // namespace ov::app::commands
