#pragma once

// The fix-ups every user has without seeing them: the ways the recogniser
// writes the product's name.

#include "core/config/user_config.hpp"

#include <span>
#include <vector>

namespace ov::core::dictionary {

// The fixed rows, in their order.
std::span<const ov::core::DictionaryEntry> builtin_rows();

// The user's entries in their order, then each built-in row that no user entry
// duplicates by match key.
std::vector<ov::core::DictionaryEntry> builtin_dictionary_entries(std::vector<ov::core::DictionaryEntry> entries);

} // namespace ov::core::dictionary
