#include "app/indicator/visual_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ov::app::indicator {
namespace {

struct PayloadCase {
    const char* name;
    VisualState state;
    const char* json;
};

TEST(VisualStatePayload, EachKindWritesItsKeysInTheirOrderWithKindFirst)
{
    const recording::InsertionFailureNotice plain{.kind = "generic", .title = "T", .body = "B", .duration_ms = 4500};
    auto with_action = plain;
    with_action.action = recording::NoticeAction{.target_id = "org.gnome.gedit", .target_name = "Text Editor"};
    const PayloadCase cases[] = {
        {"hidden without a session", screen::Hidden{.reason = "processing-complete"},
         R"({"kind":"hidden","sessionId":null,"reason":"processing-complete"})"},
        {"hidden with a session", screen::Hidden{.session_id = "indicator-session-1", .reason = "x"},
         R"({"kind":"hidden","sessionId":"indicator-session-1","reason":"x"})"},
        {"recording", screen::Recording{.session_id = "indicator-session-1", .started_at = 1700000000123.0},
         R"({"kind":"recording","sessionId":"indicator-session-1","startedAt":1700000000123.0})"},
        {"a start time that is not finite",
         screen::Thinking{.session_id = "s", .started_at = std::numeric_limits<double>::quiet_NaN()},
         R"({"kind":"thinking","sessionId":"s","startedAt":null})"},
        {"processing", screen::Processing{.session_id = "s", .started_at = 5.0},
         R"({"kind":"processing","sessionId":"s","startedAt":5.0})"},
        {"the formatted result",
         screen::MagicFormatted{
             .session_id = "s",
             .payload = {.original_text = "a \"b\"", .formatted_text = "A b.", .diff_expanded_by_default = true}},
         R"({"kind":"magicFormatted","sessionId":"s","payload":{"originalText":"a \"b\"","formattedText":"A b.","diffExpandedByDefault":true}})"},
        {"a failure notice without an action", screen::InsertionFailure{.session_id = "s", .payload = plain},
         R"({"kind":"insertionFailure","sessionId":"s","payload":{"kind":"generic","title":"T","body":"B","durationMs":4500}})"},
        {"a failure notice with its action last", screen::InsertionFailure{.session_id = "s", .payload = with_action},
         R"({"kind":"insertionFailure","sessionId":"s","payload":{"kind":"generic","title":"T","body":"B","durationMs":4500,)"
         R"("action":{"type":"useTypeModeForApp","targetId":"org.gnome.gedit","targetName":"Text Editor","label":"Always type in Text Editor"}}})"},
        {"the language question",
         screen::LanguageConfirm{.session_id = "s", .candidates = {{"de", "German"}, {"fr", "French"}}},
         R"({"kind":"languageConfirm","sessionId":"s","payload":{"candidates":[{"code":"de","name":"German"},{"code":"fr","name":"French"}]}})"},
        {"a question without candidates", screen::LanguageConfirm{.session_id = "s"},
         R"({"kind":"languageConfirm","sessionId":"s","payload":{"candidates":[]}})"},
        {"the pending re-transcription", screen::LanguageConfirmPending{.session_id = "s", .language_name = "Deutsch"},
         R"({"kind":"languageConfirmPending","sessionId":"s","languageName":"Deutsch"})"},
        {"a dictionary suggestion", screen::DictionarySuggestion{.session_id = "s", .payload = {"teh", "the"}},
         R"({"kind":"dictionarySuggestion","sessionId":"s","payload":{"original":"teh","corrected":"the"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_json(c.state).dump(), c.json) << c.name;
}

} // namespace
} // namespace ov::app::indicator
