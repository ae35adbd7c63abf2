#pragma once

// UTF-8 text measured and cut in UTF-16 code units, the unit the pages and
// the web service count in. A character above U+FFFF takes two units and is
// never split; an ill-formed byte counts as one U+FFFD.

#include <cstddef>
#include <string_view>

namespace ov::text {

// The number of UTF-16 code units `text` takes.
std::size_t utf16_length(std::string_view text);

// `text` after its leading characters worth `units` UTF-16 units; a pair that
// straddles the count is dropped whole.
std::string_view drop_utf16_units(std::string_view text, std::size_t units);

// The longest start of `text` that fits in `limit` UTF-16 units.
std::string_view first_utf16_units(std::string_view text, std::size_t limit);

} // namespace ov::text
