#include "core/correction/learning_pass.hpp"

#include <algorithm>
#include <utility>

namespace ov::core::correction {

void mark_answered(LearningTarget& target, const WordSubstitution& pair)
{
    auto key = make_substitution_key(pair.original, pair.corrected);
    if (std::ranges::find(target.answered, key) == target.answered.end())
        target.answered.push_back(std::move(key));
}

void learn_from_correction(LearningTarget* target, Observation& observation)
{
    if (!observation.current || observation.previous == observation.current)
        return; // nothing read yet, or handled already
    const std::optional<std::string> old = std::exchange(observation.previous, observation.current);
    const std::string& current = *observation.current;
    const auto pairs = diff_words(observation.baseline, current);

    if (old && target) {
        std::vector<WordSubstitution> vanished;
        for (auto& pair : diff_words(observation.baseline, *old))
            if (std::ranges::find(pairs, pair) == pairs.end())
                vanished.push_back(std::move(pair));
        bool withdrawn = false;
        if (!vanished.empty()) {
            std::lock_guard lock(target->lock);
            withdrawn = withdraw_vanished(target->store, vanished);
        }
        if (withdrawn)
            target->withdraw();
    }
    if (current == observation.baseline || pairs.empty() || !target)
        return;
    std::optional<WordSubstitution> offered;
    {
        std::lock_guard lock(target->lock);
        if (target->observation != observation.started_at) {
            target->observation = observation.started_at;
            target->answered.clear();
        }
        std::vector<WordSubstitution> unanswered;
        for (const auto& pair : pairs)
            if (std::ranges::find(target->answered, make_substitution_key(pair.original, pair.corrected)) ==
                target->answered.end())
                unanswered.push_back(pair);
        if (!unanswered.empty())
            offered = record_corrections(target->store, unanswered, observation.app_id, target->now_ms());
    }
    if (offered)
        target->offer(*offered);
}

} // namespace ov::core::correction
