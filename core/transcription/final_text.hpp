#pragma once

// What a transcript becomes once its language is settled: a spoken AI
// command, which replaces everything after it, or the dictation with its tone
// applied and the text the inserter types. No reads, no side effects: the
// caller gathers the inputs and carries out the answer.

#include "core/config/user_config.hpp"
#include "core/transcription/ai_command.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ov::core::transcription {

struct FinalTextInput {
    std::string_view heard{};     // the transcript as the service gave it
    std::string_view corrected{}; // the same with the personal dictionary applied
    // The service's text before its formatter, and the formatter's mode, when it gave them.
    std::optional<std::string_view> original{};
    std::optional<std::string_view> ai_mode{};
    bool commands_enabled = false;
    std::string_view command_language{}; // what spoken commands are looked for in
    std::optional<std::string_view> user_name{};
    ov::core::TonePreset tone = ov::core::TonePreset::Formal;
    // The language picked in the wrong-language question, when one was asked,
    // and the settings' effective language, which "auto" or no pick means.
    std::optional<std::string_view> chosen_language{};
    std::string_view effective_language{};
};

// The formatter's before and after, when it changed something.
struct FormatDiff {
    std::string original{};
    std::string formatted{};
    bool operator==(const FormatDiff&) const = default;
};

struct Dictation {
    std::string display{};   // for the pages: the toned text, or the corrected one when toning left nothing
    std::string insertion{}; // trimmed with one trailing space; empty when nothing is left
    std::string original{};  // the service's text before its formatter, else what was heard
    std::optional<std::string> ai_mode{};
    std::optional<FormatDiff> diff{};
    bool operator==(const Dictation&) const = default;
};

// A spoken command: its trigger with the user's name; a reply still needs the clipboard.
struct SpokenCommand {
    AiTrigger trigger{};
    std::optional<std::string> user_name{};
    bool operator==(const SpokenCommand&) const = default;
};

using FinalText = std::variant<Dictation, SpokenCommand>;

FinalText compose_final_text(const FinalTextInput& input);

// The dictation's texts: the toned text unless toning left it blank, never a lone space.
Dictation assemble_dictation(std::string_view heard, std::string_view corrected, std::string_view toned,
                             std::optional<std::string_view> original, std::optional<std::string_view> ai_mode);

// Only for the formatter's own results ("autoformat"), when it changed something.
std::optional<FormatDiff> format_diff(std::string_view formatted, std::optional<std::string_view> original,
                                      std::optional<std::string_view> ai_mode);

} // namespace ov::core::transcription
