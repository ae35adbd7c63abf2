#pragma once

#include <string>
#include <string_view>

namespace ov::text {

// The full default Unicode lower-case mapping (final sigma included), the
// same for every user whatever the process locale. Ill-formed bytes become
// U+FFFD.
std::string unicode_lower(std::string_view text);

// The full default Unicode upper-case mapping ("ß" → "SS"), locale-free too.
std::string unicode_upper(std::string_view text);

} // namespace ov::text
