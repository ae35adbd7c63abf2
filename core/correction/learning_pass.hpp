#pragma once

// The learning pass over one observation: its word pairs recorded and the
// newest queued as the dictionary suggestion, and a suggestion whose correction
// was undone within the observation withdrawn.

#include "core/correction/learning.hpp"
#include "core/correction/observer.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::core::correction {

// What the pass reaches of the application; none once it is shutting down.
struct LearningTarget {
    LearningStore& store;
    std::mutex& lock; // the learning lock
    // Posted to the indicator after the lock is released; neither waits.
    std::function<void(const WordSubstitution&)> offer;
    std::function<void()> withdraw;
    std::function<std::uint64_t()> now_ms; // wall-clock milliseconds since the Unix epoch
    // The pairs the user answered (substitution keys) during the observation
    // passed last, which its later passes do not record again; under the lock.
    std::optional<ObserverTime> observation{};
    std::vector<std::string> answered{};
};

// The user accepted or dismissed `pair`; the caller holds the learning lock.
void mark_answered(LearningTarget& target, const WordSubstitution& pair);

// Reads `baseline`, `current` and `app_id`, and sets `previous`.
void learn_from_correction(LearningTarget* target, Observation& observation);

} // namespace ov::core::correction
