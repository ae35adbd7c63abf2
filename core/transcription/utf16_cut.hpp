#pragma once

// Cuts of UTF-8 text measured in UTF-16 code units, the unit the pages and
// the web service count in. A character above U+FFFF takes two units and is
// never split.

#include <cstddef>
#include <string_view>

namespace ov::core::transcription {

// The clipboard text that goes with a reply command is capped at this many
// units: the clipboard may hold a whole document.
inline constexpr std::size_t kClipboardContentLimit = 32 * 1024;

// `text` after its leading characters worth `units` UTF-16 units; a pair that
// straddles the count is dropped whole.
std::string_view drop_utf16_units(std::string_view text, std::size_t units);

// The longest start of `text` that fits in `limit` UTF-16 units.
std::string_view first_utf16_units(std::string_view text, std::size_t limit);

} // namespace ov::core::transcription
