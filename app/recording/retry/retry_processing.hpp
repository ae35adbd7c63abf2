#pragma once

// A kept take sent again: a fresh indicator session, the whole audio in one
// upload, and the transcript on through the language check and insertion as
// for a new take. What is kept afterwards is the retry's own decision.

#include "app/recording/processing/processing_context.hpp"
#include "app/recording/retry/kept_takes.hpp"
#include "app/recording/take_tracker.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace orvane::recording {

// The application focused now, as the target of a retry that kept none.
using FocusNow = std::function<std::pair<FocusTarget, std::optional<std::string>>()>;

// Blocking. Counts itself into the take tracker's processing; the caller ends
// that with `finish_processing`.
RetryProcessed process_retry(ProcessingContext& context, TakeTracker& tracker, const FocusNow& focus_now,
                             const RetryRequest& request);

} // namespace orvane::recording
