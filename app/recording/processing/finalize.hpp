#pragma once

// The last stretch of a dictation: the transcript's final text (composed in
// core/transcription/final_text) is carried out. A spoken AI command is sent
// and its answer inserted; otherwise the main page hears of the dictation and
// the text is inserted. Every end tells the indicator, and the log gets one
// summary line.

#include "app/recording/processing/processing_context.hpp"

#include <optional>
#include <string>

namespace ov::app::recording {

// The transcript with the personal dictionary applied, over the stored entries of now.
std::string personal_dictionary(const ProcessingContext& context, const std::string& text);

// `transcription-final`: the transcript with the dictionary applied (`corrected`), before the language check.
void emit_transcription_final(ProcessingContext& context, std::uint64_t take_id, const TranscriptionResult& result,
                              const std::string& corrected);

// How the hand-off of a transcript ended.
struct Finalized {
    std::optional<ProcessingFailure> failure{}; // only from a spoken AI command
    bool landed = false; // the text went in, or was held back on purpose (the onboarding only captures)
    std::optional<NotInserted> not_inserted{}; // why the text did not go in, for the user
};

// Blocking. `corrected` is the result's text with the dictionary applied;
// `chosen_language` is the answer to the language question, when one was
// asked; `detection_language` is what AI commands are detected in.
Finalized finalize_transcription(ProcessingContext& context, const TakeJob& job, const TranscriptionResult& result,
                                 const std::string& corrected, const std::optional<std::string>& chosen_language,
                                 const std::string& detection_language);

void add_saved_audio_fields(nlohmann::ordered_json& payload, const SavedAudioSlot::Result& saved);

} // namespace ov::app::recording
