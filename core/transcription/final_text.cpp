/*
 * Turns a transcript into either a spoken command or a finished dictation. compose_final_text
 * looks for a command first and returns at once when it finds one, so tone, insertion text and
 * diff are worked out only for dictations. Otherwise the corrected text goes through apply_tone,
 * assemble_dictation picks the texts to show and insert, and format_diff adds the before and
 * after. No state is kept between calls, and the results own copies of their strings.
 */
#include "core/transcription/final_text.hpp"

#include "core/text/trim.hpp"
#include "core/transcription/tone.hpp"

namespace ov::core::transcription {

using ov::text::trim_unicode_space;

Dictation assemble_dictation(std::string_view heard, std::string_view corrected, std::string_view toned,
                             std::optional<std::string_view> original, std::optional<std::string_view> ai_mode)
{
    const std::string_view chosen = trim_unicode_space(toned).empty() ? corrected : toned;
    const std::string trimmed = trim_unicode_space(chosen);
    Dictation dictation;
    dictation.display = std::string(chosen);
    // The display keeps its outer white space and only the insertion is trimmed: " Hi " is
    // inserted as "Hi ".
    dictation.insertion = trimmed.empty() ? std::string() : trimmed + " ";
    // An empty original counts as none, so the heard text stands in for it.
    dictation.original = std::string(original && !original->empty() ? *original : heard);
    if (ai_mode)
        dictation.ai_mode = std::string(*ai_mode);
    return dictation;
}

std::optional<FormatDiff> format_diff(std::string_view formatted, std::optional<std::string_view> original,
                                      std::optional<std::string_view> ai_mode)
{
    // An absent mode compares unequal to any text, so it also ends here.
    if (ai_mode != "autoformat")
        return std::nullopt;
    std::string after = trim_unicode_space(formatted);
    std::string before = trim_unicode_space(original.value_or(""));
    // Both sides are already trimmed, so a change in outer white space alone gives no diff.
    if (after.empty() || before.empty() || after == before)
        return std::nullopt;
    return FormatDiff{.original = std::move(before), .formatted = std::move(after)};
}

FinalText compose_final_text(const FinalTextInput& input)
{
    if (input.commands_enabled)
        if (auto trigger = detect_ai_trigger(input.heard, input.command_language))
            return SpokenCommand{.trigger = std::move(*trigger),
                                 .user_name =
                                     input.user_name ? std::optional<std::string>(*input.user_name) : std::nullopt};
    const std::string_view tone_language = (!input.chosen_language || *input.chosen_language == "auto")
                                               ? input.effective_language
                                               : *input.chosen_language;
    const std::string toned = apply_tone(input.corrected, input.tone, tone_language);
    Dictation dictation = assemble_dictation(input.heard, input.corrected, toned, input.original, input.ai_mode);
    // Compares the heard text, not the corrected or toned one, so that dictionary and tone changes
    // don't show up as the formatter's.
    dictation.diff = format_diff(input.heard, input.original, input.ai_mode);
    return dictation;
}

} // namespace ov::core::transcription
