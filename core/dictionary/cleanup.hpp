#pragma once

// Tidying a transcript after a replacement inserted line breaks or removed
// text: no spaces around the breaks, no punctuation at the start of a line,
// and a period (a comma after a greeting or a sign-off) at the end of every
// line that ends without one before a break.

#include <string>
#include <string_view>

namespace ov::core::dictionary {

std::string apply_line_cleanup(std::string_view text);

// "Hi Anna", "Best regards,", "thanks for the update" …
bool is_greeting_or_signoff(std::string_view text);

} // namespace ov::core::dictionary
