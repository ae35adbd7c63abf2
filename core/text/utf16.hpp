#pragma once

// UTF-8 text measured and cut in UTF-16 code units, the unit the pages and
// the web service count in. A character above U+FFFF takes two units and is
// never split; an ill-formed byte counts as one U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::text {

// The number of UTF-16 code units `text` takes.
std::size_t utf16_length(std::string_view text);

// `text` after its leading characters worth `units` UTF-16 units; a pair that
// straddles the count is dropped whole.
std::string_view drop_utf16_units(std::string_view text, std::size_t units);

// The longest start of `text` that fits in `limit` UTF-16 units.
std::string_view first_utf16_units(std::string_view text, std::size_t limit);

// `text` as UTF-16 code units; an ill-formed byte becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// `units` as UTF-8; every unpaired surrogate becomes U+FFFD, and the unit after
// a lone high surrogate is decoded by itself.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// `units` as UTF-8, or none when they hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// The UTF-16 position of the character offset `characters` in `units` (a pair
// counts as one character), or none when the text has fewer characters.
std::optional<std::size_t> utf16_position_of_character(std::u16string_view units, std::size_t characters);

} // namespace ov::text
