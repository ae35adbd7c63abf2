#pragma once

// A word substitution that correction learning suggests, shown on the
// indicator until it is answered, withdrawn or times out.

#include "app/indicator/state.hpp"

#include <string>
#include <string_view>

namespace ov::app::indicator {

// Dropped while a dictation owns the indicator.
void offer_dictionary_suggestion(IndicatorState& state, WordSubstitution suggestion);
void show_dictionary_suggestion(IndicatorState& state, const std::string& session, WordSubstitution suggestion);
void withdraw_dictionary_suggestion(IndicatorState& state, std::string_view reason);

} // namespace ov::app::indicator
