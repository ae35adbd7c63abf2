#pragma once
// Checks of the settings that hold language codes against the language table.

#include "core/config/read_support.hpp"

namespace ov::core {

// "keyboard" or a table code unchanged; any other text "auto" with a warning.
ReadResult<std::string> validate_language_setting(const Json& value, ReadWarnings& warnings);

// The table codes of the array in order; every other element dropped with a warning.
ReadResult<std::vector<std::string>> filter_favorite_languages(const Json& value, ReadWarnings& warnings);

// The members whose name is a table code and whose value starts with it and "-".
OrderedMap<std::string> filter_spelling_variants(const Json& value);

} // namespace ov::core
