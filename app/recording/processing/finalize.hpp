#pragma once

// The last stretch of a dictation: the transcript becomes the text that is
// typed into the take's application. A spoken AI command takes over instead
// when one was heard; otherwise the personal dictionary and the tone preset
// apply, the main page hears of the result, and the text is inserted. Every
// end tells the indicator, and the log gets one summary line.

#include "app/recording/processing/processing_context.hpp"

#include <optional>
#include <string>

namespace ov::app::recording {

// `transcription-final`: the transcript with the dictionary applied, before the language check.
void emit_transcription_final(ProcessingContext& context, std::uint64_t take_id, const TranscriptionResult& result);

// Blocking. `chosen_language` is the answer to the language question, when one
// was asked; `detection_language` is what AI commands are detected in. A failure
// only comes from a spoken AI command.
std::optional<ProcessingFailure> finalize_transcription(ProcessingContext& context, const TakeJob& job,
                                                        const std::string& text, const TranscriptionResult& result,
                                                        const std::optional<std::string>& chosen_language,
                                                        const std::string& detection_language);

struct AssembledText {
    std::string display{};     // for the page
    std::string insertion{};   // trimmed with one trailing space; empty when nothing is left
    std::string original{};
    std::optional<std::string> ai_mode{};
};
AssembledText assemble_transcript_text(const std::string& raw, const std::string& dictionary,
                                       const std::string& toned, const std::optional<TranscriptionResult>& result);

struct MagicFormatDiff {
    std::string original{};
    std::string formatted{};
    bool operator==(const MagicFormatDiff&) const = default;
};
// Only for the formatter's own results, when it changed something.
std::optional<MagicFormatDiff> magic_format_diff(const std::string& text, const TranscriptionResult& result);

void add_saved_audio_fields(nlohmann::ordered_json& payload, const SavedAudioSlot::Result& saved);

// Tells the user, on the indicator when it can, why text did not go in;
// true when the indicator shows a notice.
bool report_insertion_failure(ProcessingContext& context, const InsertFailure& failure, const TakeJob& job);

} // namespace ov::app::recording
