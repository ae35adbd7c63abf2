#pragma once

// A kept take sent again: a fresh indicator session, the whole audio in one
// upload, and the transcript on through the language check and insertion as
// for a new take. What is kept afterwards is the retry's own decision.

#include "app/recording/processing.hpp"
#include "app/recording/retry.hpp"

namespace orvane::app {
class RecordingController;
}

namespace orvane::recording {

// Blocking. Counts itself into the controller's processing; the caller ends
// that with `finish_processing`.
RetryProcessed process_retry(ProcessingContext& context, orvane::app::RecordingController& controller,
                             const RetryRequest& request);

} // namespace orvane::recording
