#pragma once

// A kept take sent again: a fresh indicator session, the whole audio in one
// upload, and the transcript on through the language check and insertion as
// for a new take. What is kept afterwards is the retry's own decision.

#include "app/recording/retry/kept_takes.hpp"
#include "app/recording/take_pipeline.hpp"
#include "app/recording/take_tracker.hpp"

namespace ov::app::recording {

// Blocking. Counts itself into the take tracker's processing; the caller ends
// that with `finish_processing`. A retry that kept no target goes where the focus is now.
RetryProcessed process_retry(TakePipeline& pipeline, TakeTracker& tracker, const RetryRequest& request);

} // namespace ov::app::recording
