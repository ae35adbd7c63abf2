#pragma once

// How every hotkey text is taken apart: at each "+", pieces trimmed of Unicode
// white space. Shared by the parser, validation, labels and the comparison form.

#include <string_view>
#include <vector>

namespace ov::hotkey::detail {

// Every piece between "+" signs, empty ones included, untrimmed.
std::vector<std::string_view> split_at_plus(std::string_view text);

// `text` without leading and trailing Unicode white space (White_Space property).
std::string_view trim_white_space(std::string_view text);

// The trimmed, non-empty pieces.
std::vector<std::string_view> trimmed_pieces(std::string_view text);

} // namespace ov::hotkey::detail
