/*
 * Decides whether the detected language is worth a question, builds that question, and words and
 * writes the log lines about it. wrong_language_question is a chain of early exits: the setting,
 * then the number of favourites, then the transcript, then whether the language is among the
 * favourites. The logging functions work from the finished question alone, so they need nothing
 * from the check.
 */
#include "core/transcription/language_question.hpp"
#include "core/base/error.hpp"

#include "core/config/language_table.hpp"
#include "core/config/policy.hpp"
#include "core/log/log.hpp"
#include "core/text/trim.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace ov::core::transcription {

namespace {

// Fewer than two favourites leave nothing to choose; six or more make too long a question.
constexpr std::size_t kFewestFavourites = 2;
constexpr std::size_t kMostFavourites = 5;

const auto& processor_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::processor");
    return log;
}

// A fixed language is never questioned. "keyboard" counts as detection only when the layout gave
// no language.
bool language_left_to_detection(const LanguageCheck& check)
{
    return check.language_setting == "auto" || (check.language_setting == "keyboard" && !check.keyboard_language_known);
}

} // namespace

std::optional<LanguageQuestion> wrong_language_question(const LanguageCheck& check)
{
    if (!language_left_to_detection(check))
        return std::nullopt;
    // The stored list may hold repeats, so the limits and the search below use the deduplicated
    // list, not the stored one.
    const auto favourites = ov::core::dedupe_favorite_languages(check.favourites);
    if (favourites.size() < kFewestFavourites || favourites.size() > kMostFavourites)
        return std::nullopt;
    if (!check.detected || ov::text::trim_js(check.text).empty())
        return std::nullopt;
    // Codes are compared as whole strings, with no matching of a region to its base language.
    if (std::ranges::find(favourites, *check.detected) != favourites.end())
        return std::nullopt;

    // The heard code is copied because the check holds only a view of it.
    LanguageQuestion question{.heard = std::string(*check.detected), .expected = fmt::format("{}", fmt::join(favourites, ", "))};
    for (const auto& code : favourites)
        question.candidates.push_back({code, std::string(ov::core::language_display_name(code).value_or(code))});
    return question;
}

std::string question_asked_line(const LanguageQuestion& question)
{
    return fmt::format("Asked user to confirm language (heard {}, expected {})", question.heard, question.expected);
}

std::string question_not_asked_line(const LanguageQuestion& question)
{
    return fmt::format("Language check couldn't ask; inserted as-is (heard {}, expected {}) [{}]", question.heard,
                       question.expected, ov::Code::Lng01);
}

// The finished line is passed as an argument, so braces in it are not read as format fields.
void log_question_asked(const LanguageQuestion& question) { processor_log()->info("{}", question_asked_line(question)); }

void log_question_not_asked(const LanguageQuestion& question)
{
    processor_log()->warn("{}", question_not_asked_line(question));
}

} // namespace ov::core::transcription
