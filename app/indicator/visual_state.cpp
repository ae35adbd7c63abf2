/*
 * Turns the indicator's screen values into the JSON the page receives. `to_json` takes the kind
 * from the active alternative, writes it first, then visits the alternative to add its keys. The
 * JSON type keeps insertion order, so moving an assignment changes the output.
 */
#include "app/indicator/visual_state.hpp"

#include <cmath>

namespace ov::app::indicator {

namespace {

// A start time that is not finite goes out as null.
Json time_value(double ms)
{
    return std::isfinite(ms) ? Json(ms) : Json(nullptr);
}

Json candidates_json(const std::vector<LanguageCandidate>& candidates)
{
    // Created as an array at once, so that no candidates give `[]` and not null.
    Json list = Json::array();
    for (const auto& candidate : candidates)
        list.push_back(Json{{"code", candidate.code}, {"name", candidate.name}});
    return list;
}

} // namespace

std::string_view to_string(VisualKind kind)
{
    switch (kind) {
    case VisualKind::Hidden: return "hidden";
    case VisualKind::Recording: return "recording";
    case VisualKind::Thinking: return "thinking";
    case VisualKind::Processing: return "processing";
    case VisualKind::MagicFormatted: return "magicFormatted";
    case VisualKind::InsertionFailure: return "insertionFailure";
    case VisualKind::LanguageConfirm: return "languageConfirm";
    case VisualKind::LanguageConfirmPending: return "languageConfirmPending";
    case VisualKind::DictionarySuggestion: return "dictionarySuggestion";
    }
    // Reached only by a value that is none of the enumerators.
    return "hidden";
}

Json to_json(const VisualState& state)
{
    Json json{{"kind", to_string(kind_of(state))}};
    std::visit(
        [&json](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, screen::Hidden>) {
                // The key is written even without a session, as null, so the page finds it on
                // every screen.
                json["sessionId"] = s.session_id ? Json(*s.session_id) : Json(nullptr);
                json["reason"] = s.reason;
            } else {
                json["sessionId"] = s.session_id;
                if constexpr (std::is_same_v<S, screen::Recording> || std::is_same_v<S, screen::Thinking> ||
                              std::is_same_v<S, screen::Processing>) {
                    json["startedAt"] = time_value(s.started_at);
                } else if constexpr (std::is_same_v<S, screen::MagicFormatted>) {
                    json["payload"] = {{"originalText", s.payload.original_text},
                                       {"formattedText", s.payload.formatted_text},
                                       {"diffExpandedByDefault", s.payload.diff_expanded_by_default}};
                } else if constexpr (std::is_same_v<S, screen::InsertionFailure>) {
                    json["payload"] = recording::to_json(s.payload);
                } else if constexpr (std::is_same_v<S, screen::LanguageConfirm>) {
                    // The inner pair starts with a string, so this builds an object holding the
                    // list under `candidates`, not a nested array.
                    json["payload"] = {{"candidates", candidates_json(s.candidates)}};
                } else if constexpr (std::is_same_v<S, screen::LanguageConfirmPending>) {
                    // Sits at the top level, not inside a `payload` as on the neighbouring
                    // screens.
                    json["languageName"] = s.language_name;
                } else {
                    // Left for `DictionarySuggestion`. A new alternative without its own branch
                    // ends up here too, and compiles only if its payload has these two fields.
                    json["payload"] = {{"original", s.payload.original}, {"corrected", s.payload.corrected}};
                }
            }
        },
        state);
    return json;
}

} // namespace ov::app::indicator
