#pragma once

// Joins the stages of processing: a transcript passes the language question,
// which finalises it, re-uploads in the chosen language and ends the
// indicator's view through processing's own operations.

#include "app/recording/processing/language_prompt.hpp"
#include "app/recording/processing/processing_context.hpp"

#include <memory>

namespace ov::app::recording {

// Builds the question over the context and routes the context's transcripts
// and recording starts through it.
std::shared_ptr<LanguagePrompts> connect_language_prompts(const std::shared_ptr<ProcessingContext>& context);

} // namespace ov::app::recording
