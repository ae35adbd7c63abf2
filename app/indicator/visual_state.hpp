/*
 * Models the indicator's screen as a variant with one struct per screen, so a value carries just
 * the data that its screen needs. `kind_of` names the active alternative through its index, and
 * `to_json` produces the page's payload from it. Adding a screen means changing the enum, the
 * variant and both conversions together.
 */
#pragma once

// What the indicator page shows, one value per screen, and its wire format:
// `kind` first, then the variant's own keys in a fixed order.

#include "app/recording/indicator_port.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ov::app::indicator {

using Json = nlohmann::ordered_json;
using recording::InsertionFailureNotice;
using recording::LanguageCandidate;

// In the order of the alternatives of `VisualState`.
enum class VisualKind {
    // The first alternative is also what a default-constructed `VisualState` holds: hidden, with
    // no session and an empty reason.
    Hidden,
    Recording,
    Thinking,
    Processing,
    MagicFormatted,
    InsertionFailure,
    LanguageConfirm,
    LanguageConfirmPending,
    DictionarySuggestion,
};

std::string_view to_string(VisualKind kind);

struct MagicFormattedPayload {
    std::string original_text{};
    std::string formatted_text{};
    bool diff_expanded_by_default = false;
    bool operator==(const MagicFormattedPayload&) const = default;
};

struct WordSubstitution {
    std::string original{};
    std::string corrected{};
    bool operator==(const WordSubstitution&) const = default;
};

namespace screen {
// The one screen that can exist without a session.
struct Hidden {
    std::optional<std::string> session_id{};
    std::string reason{};
};
struct Recording {
    std::string session_id{};
    double started_at = 0;
};
struct Thinking {
    std::string session_id{};
    double started_at = 0;
};
struct Processing {
    std::string session_id{};
    // Wall-clock milliseconds when the processing timer fills it; a value that is not finite
    // reaches the page as null.
    double started_at = 0;
};
struct MagicFormatted {
    std::string session_id{};
    MagicFormattedPayload payload{};
};
struct InsertionFailure {
    std::string session_id{};
    InsertionFailureNotice payload{};
};
struct LanguageConfirm {
    std::string session_id{};
    std::vector<LanguageCandidate> candidates{};
};
struct LanguageConfirmPending {
    std::string session_id{};
    std::string language_name{};
};
struct DictionarySuggestion {
    std::string session_id{};
    WordSubstitution payload{};
};
} // namespace screen

using VisualState = std::variant<screen::Hidden, screen::Recording, screen::Thinking, screen::Processing,
                                 screen::MagicFormatted, screen::InsertionFailure, screen::LanguageConfirm,
                                 screen::LanguageConfirmPending, screen::DictionarySuggestion>;

inline VisualKind kind_of(const VisualState& state)
{
    // Works only while both lists keep the same order: index 3 is `screen::Processing` and
    // enumerator 3 is `Processing`. Swapping two entries in one list alone still compiles, but
    // labels those screens wrongly.
    return static_cast<VisualKind>(state.index());
}

// The `visual-state` payload.
Json to_json(const VisualState& state);

} // namespace ov::app::indicator
