#pragma once

// What the user is told of a take that gave no text: that no transcript came,
// or why the transcript did not go in. The stages only say so in the take's
// outcome; whoever decides what follows from the outcome tells it.

#include "app/recording/indicator_port.hpp"
#include "app/recording/processing/insertion.hpp"
#include "app/recording/take_processor.hpp"
#include "app/recording/user_notice_port.hpp"
#include "backend/transcription/failures.hpp"

#include <optional>
#include <string>

namespace ov::app::recording {

// The take's processing view ends and, unless the take was cancelled, the
// user reads why there is no transcript.
void tell_no_transcript(IndicatorPort& indicator, UserNoticePort& notices, const TakeJob& job,
                        const ov::backend::FailureOutcome& shown);

// Whatever the outcome leaves to be told: no transcript, the text that did not
// go in, or an answered language question that gave no transcript.
void tell_take_end(IndicatorPort& indicator, UserNoticePort& notices, const TakeJob& job, const TakeOutcome& outcome);

} // namespace ov::app::recording
