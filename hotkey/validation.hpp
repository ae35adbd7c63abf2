#pragma once

// Whether a hotkey text may be used: stricter than the parser. Only the
// canonical names, no shortcut the desktop keeps for itself, and a modifier
// for every key but F1–F24 and the mouse buttons. A refusal is the message
// for the user, shown or logged unchanged by the caller.

#include "hotkey/hotkey_error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::hotkey {

// None when the text is accepted, else one of the six refusal messages.
std::optional<std::string> validate_accelerator(std::string_view text);

// The same refusal with its reason: reserved by the system, or invalid.
std::optional<Refusal> refuse_accelerator(std::string_view text);

// The first step of validation: the empty text, the reserved shortcuts and Fn.
std::optional<std::string> check_reserved_shortcut(std::string_view text);

// The pieces between "+" signs, trimmed, empty pieces dropped.
std::vector<std::string> split_hotkey_pieces(std::string_view text);

// On one trimmed piece, compared exactly.
bool is_modifier_name(std::string_view piece);
bool is_valid_key_name(std::string_view piece);
bool is_function_key_name(std::string_view piece); // "F1" to "F24", no leading zeros
bool is_named_key(std::string_view piece);

} // namespace ov::hotkey
