#pragma once

// Whether a transcript heard in a language that is not one of the user's
// favourites should be put to the user as a question, and with which choices.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::core::transcription {

struct LanguageCandidate {
    std::string code;  // as stored in the favourites
    std::string name;  // the language's English name, or the code when it has none

    bool operator==(const LanguageCandidate&) const = default;
};

struct LanguageQuestion {
    std::string heard{};                          // the detected language
    std::vector<LanguageCandidate> candidates{};  // one per favourite, in favourites order
    std::string expected{};                       // the favourites' codes joined with ", "

    bool operator==(const LanguageQuestion&) const = default;
};

struct LanguageCheck {
    std::string_view language_setting;           // "auto", "keyboard" or a fixed code
    bool keyboard_language_known = false;        // whether the keyboard layout gave a language
    std::span<const std::string> favourites{};   // as stored: may hold repeats and "auto"
    std::optional<std::string_view> detected{};  // the language the service heard
    std::string_view text;                       // the transcript
};

// A choice between the user's languages is only worth asking when the language
// is left to detection, the user keeps two to five favourites, and the
// non-blank transcript was heard in none of them.
std::optional<LanguageQuestion> wrong_language_question(const LanguageCheck& check);

// "Asked user to confirm language (heard en, expected de, fr)"
std::string question_asked_line(const LanguageQuestion& question);
// The warning when the question was due but the take cannot show it or has no audio to send again.
std::string question_not_asked_line(const LanguageQuestion& question);

// Writes these lines under the processor's log target.
void log_question_asked(const LanguageQuestion& question);
void log_question_not_asked(const LanguageQuestion& question);

} // namespace ov::core::transcription
